#pragma once

// The "messages" of an Anthropic messages request, made from a turn's prompt messages.
// The system prompt travels in the request's "system" key, not here.

#include <vector>

#include "base/json.h"

namespace vantor::interactive_runtime {

// One {"content", "role"} message per prompt message that has an Anthropic form, in
// order, never merged: an assistant message becomes text and "tool_use" blocks (left
// out when it has neither); a user message keeps its text as it is, or, with
// direct-input payloads, becomes a trimmed text block and one base64 "image" block per
// payload with data; a tool message becomes a user message holding one "tool_result"
// block. Other roles are left out. Never fails.
std::vector<Json> canonical_messages_to_anthropic_messages(const std::vector<Json>& messages);

}  // namespace vantor::interactive_runtime
