#pragma once

// What one sub-agent child produced, and the cutter that keeps the "[subagent][" log
// lines on one short line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // the record holds JSON values by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::runtime::subagents::types {

// One child's result. Written (record_io `to_text` / `to_ordered`) with every key in
// declaration order, an absent text as null and an empty list as [].
struct SubAgentOutput {
  std::string role_id;
  std::string summary;
  // The user-facing deliverable; a JSON text when an output contract applies.
  std::optional<std::string> artifact;
  // The note for the next role.
  std::optional<std::string> handoff;
  std::vector<Json> risks;
  // The child's own issues, then those of the output contract check.
  std::vector<Json> issues;
  std::vector<Json> learning_candidates;
  bool approved = false;
  std::optional<std::string> child_task_id;
  std::optional<std::string> child_session_id;
  // "completed" when the child's execution returned an output, "failed" when it ended
  // with an error.
  std::string status;

  bool operator==(const SubAgentOutput&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SubAgentOutput);

}  // namespace vantor::runtime::subagents::types

namespace vantor::runtime::subagents::spawner {

// The text on one line: every line feed becomes the two characters "\n" (nothing else is
// replaced or trimmed); when that has more than `max_chars` characters (Unicode scalar
// values), its first `max_chars` followed by "...".
std::string snippet(std::string_view text, std::size_t max_chars);

}  // namespace vantor::runtime::subagents::spawner
