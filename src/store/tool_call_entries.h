#pragma once

#include <string>
#include <vector>

#include "json.h"

namespace vantor::runtime::types {

// One tool call that the model asked for in an interactive turn.
// (Owned by the agent runtime's record types; this is the least the entries need.)
struct InteractiveToolCall {
  std::string id;
  std::string name;
  Json arguments;
};

}  // namespace vantor::runtime::types

namespace vantor {

// The "tool_calls" list of a canonical assistant message: one object per call, in
// order, {"function": {"arguments": <compact JSON text of the arguments>, "name": ...},
// "id": ..., "type": "function"}. Arguments that are themselves a JSON string are
// encoded again as a quoted string, never passed through.
std::vector<Json> tool_call_entries(const std::vector<runtime::types::InteractiveToolCall>& calls);

}  // namespace vantor
