#pragma once

// The check every protocol runtime runs on its prompt messages before a model request:
// each tool result must name a call id announced by an earlier assistant message.

#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::interactive_runtime {

// Succeeds when every "tool" message has a non-blank "tool_call_id" that an earlier
// "assistant" message's "tool_calls" announced (ids compared trimmed; roles exactly).
// Otherwise fails with the first fault found:
// "runtime protocol validation failed: tool message at index {i} is missing tool_call_id"
// or "runtime protocol validation failed: orphan tool result references unknown call_id {id}".
Result<void> validate_runtime_tool_message_sequence(const std::vector<Json>& messages);

}  // namespace vantor::interactive_runtime
