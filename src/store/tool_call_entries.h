#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "runtime_records/interactive_tool_call.h"

namespace vantor::store {

// The "tool_calls" list of a canonical assistant message: one object per call, in
// order, {"function": {"arguments": <compact JSON text of the arguments>, "name": ...},
// "id": ..., "type": "function"}. Arguments that are themselves a JSON string are
// encoded again as a quoted string, never passed through.
std::vector<Json> tool_call_entries(const std::vector<runtime_records::InteractiveToolCall>& calls);

}  // namespace vantor::store
