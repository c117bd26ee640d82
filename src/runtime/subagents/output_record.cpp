/*
 * Ties the fields of a child's output to their JSON keys for record reading and writing, and cuts
 * texts down for one-line log entries. The two parts are independent.
 */
#include "runtime/subagents/output_record.h"

#include "base/text_helpers.h"
#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD(runtime::subagents::types::SubAgentOutput, "SubAgentOutput",
    required("roleId", &R::role_id), defaulted("summary", &R::summary), optional("artifact", &R::artifact),
    optional("handoff", &R::handoff), defaulted("risks", &R::risks), defaulted("issues", &R::issues),
    defaulted("learningCandidates", &R::learning_candidates), defaulted("approved", &R::approved),
    optional("childTaskId", &R::child_task_id), optional("childSessionId", &R::child_session_id),
    defaulted("status", &R::status));

}  // namespace vantor

namespace vantor::runtime::subagents::types {

VANTOR_DEFINE_RECORD_IO(SubAgentOutput)

}  // namespace vantor::runtime::subagents::types

namespace vantor::runtime::subagents::spawner {

std::string snippet(std::string_view text, std::size_t max_chars) {
  std::string one_line;
  one_line.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      one_line += "\\n";
    } else {
      one_line.push_back(c);
    }
  }
  // The length is measured after line feeds have become two characters. A text of "a", a line feed
  // and "b" counts as 4, so a limit of 3 drops the "b" and appends "...". A cut result is
  // therefore three characters longer than the limit.
  if (char_count(one_line) <= max_chars) return one_line;
  std::string cut(take_chars(one_line, max_chars));
  cut += "...";
  return cut;
}

}  // namespace vantor::runtime::subagents::spawner
