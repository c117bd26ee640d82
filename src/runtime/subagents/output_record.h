#pragma once

// What one sub-agent child produced. (Placeholder until the output record module lands:
// the record only.)

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the record holds JSON values by value

#include "base/json.h"

namespace vantor::subagents::types {

// One child's result.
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

}  // namespace vantor::subagents::types
