/*
 * Walks the message list once, front to back, collecting the call ids that assistant messages
 * announce and checking each tool message against the ids collected so far. A result placed before
 * its call therefore fails, while several results for one id pass, because an id is never removed
 * from the set.
 */
#include "interactive_runtime/messages/tool_message_validation.h"

#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "interactive_runtime/messages/message_members.h"

namespace vantor::interactive_runtime {

Result<void> validate_runtime_tool_message_sequence(const std::vector<Json>& messages) {
  std::unordered_set<std::string> known_call_ids;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    const Json& message = messages[index];
    const std::string* role = message_string_member(message, "role");
    if (role == nullptr) continue;
    if (*role == "assistant") {
      const Json* calls = json_member(&message, "tool_calls");
      if (calls == nullptr || !calls->is_array()) continue;
      for (const Json& call : *calls) {
        // An entry that is not an object, or whose id is not a string, announces nothing and is
        // skipped, so only a result that refers to it fails.
        const std::string* id = message_string_member(call, "id");
        if (id == nullptr) continue;
        if (const std::string_view trimmed = trim_text(*id); !trimmed.empty()) known_call_ids.emplace(trimmed);
      }
    } else if (*role == "tool") {
      const std::string* id = message_string_member(message, "tool_call_id");
      // A missing, non-string or blank id ends up as an empty view, so one test covers all three.
      const std::string_view trimmed = id != nullptr ? trim_text(*id) : std::string_view();
      if (trimmed.empty()) {
        return fail(fmt::format("runtime protocol validation failed: tool message at index {} is missing tool_call_id",
                                index));
      }
      if (!known_call_ids.contains(std::string(trimmed))) {
        return fail(fmt::format("runtime protocol validation failed: orphan tool result references unknown call_id {}",
                                trimmed));
      }
    }
  }
  return {};
}

}  // namespace vantor::interactive_runtime
