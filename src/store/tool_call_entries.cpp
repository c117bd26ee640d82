#include "store/tool_call_entries.h"

#include <nlohmann/json.hpp>

namespace vantor::store {

std::vector<Json> tool_call_entries(const std::vector<runtime_records::InteractiveToolCall>& calls) {
  std::vector<Json> entries;
  entries.reserve(calls.size());
  for (const auto& call : calls) {
    std::string arguments;
    try {
      arguments = dump_compact(call.arguments);
    } catch (const std::exception&) {
      arguments = "{}";
    }
    entries.push_back(Json{{"id", call.id},
                           {"type", "function"},
                           {"function", Json{{"name", call.name}, {"arguments", arguments}}}});
  }
  return entries;
}

}  // namespace vantor::store
