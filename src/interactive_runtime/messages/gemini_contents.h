#pragma once

// The "contents" of a Gemini generateContent request, made from a turn's prompt
// messages. The system prompt travels separately, as the system instruction.

#include <vector>

#include "base/json.h"

namespace vantor::interactive_runtime {

// One {"parts", "role"} entry per message that has a Gemini form, in order, never
// merged: a user message gives its trimmed text and its direct-input payloads as
// "inlineData" parts; an assistant message (role "model") its trimmed text and one
// "functionCall" per tool call; a tool message a user entry with one
// "functionResponse" whose response is {"result"} or, for "success" false, {"error"}.
// Messages without parts and other roles are left out. Never fails.
Json canonical_messages_to_gemini_contents(const std::vector<Json>& messages);

}  // namespace vantor::interactive_runtime
