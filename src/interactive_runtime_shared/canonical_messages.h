#pragma once

// The provider-neutral messages an interactive turn keeps ({"role", "content", and
// "tool_calls", "tool_call_id" or input attachments where they apply}) and their
// translation into the OpenAI chat-completions form and from Anthropic tool-use
// blocks. Pure functions: nothing here reads the store, emits or fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // JSON values returned by value

#include "base/json.h"
#include "runtime_records/interactive_tool_call.h"

namespace vantor::interactive_runtime_shared {

// {"role": role, "content": content}.
Json canonical_text_message(std::string role, std::string content);

// {"role": "assistant", "content": content, "tool_calls": [...]}, one
// {"id", "type": "function", "function": {"name", "arguments": compact JSON text}} per
// call in order; "tool_calls" is there even when empty.
Json canonical_assistant_message(std::string content,
                                 const std::vector<runtime_records::InteractiveToolCall>& tool_calls);

// The trimmed text and the trimmed addition, separated by a blank line when both are
// non-empty.
std::string compose_user_message_text(std::string_view text, std::string_view addition);

// The attachment's trimmed "kind" in ASCII lower case; "binary" when it is missing,
// not a text or blank.
std::string interactive_attachment_kind(const Json& attachment);

// A message's input attachments: its non-empty "input_attachments" array, else its
// "input_attachment" value (whatever it is) as a list of one, else none.
std::vector<Json> input_attachments_for_message(const Json& message);

// The chat-completions message of a "user", "assistant" or "tool" message; nothing for
// any other role. A user message with attachments gets a list of content parts: its
// trimmed text, then one data-URL "image_url" part per attachment with data.
std::optional<Json> canonical_message_to_openai_message(const Json& message);

// The mapped messages in order, those without a mapping left out.
std::vector<Json> canonical_messages_to_openai_messages(const std::vector<Json>& messages);

// One tool-use block of an Anthropic reply as collected from the stream: the input is
// the accumulated JSON text.
struct AnthropicToolUseBlock {
  std::string id;
  std::string name;
  std::string input_json;
};

// The tool call of a block at 1-based `position` among the reply's tool-use blocks;
// nothing for a block without a name. Unparsable input gives empty arguments; a block
// without an id gets "call-<session id, else runtime mode>-<position>".
std::optional<runtime_records::InteractiveToolCall> anthropic_tool_use_to_tool_call(
    const AnthropicToolUseBlock& block, std::size_t position, std::optional<std::string_view> session_id,
    std::string_view runtime_mode);

}  // namespace vantor::interactive_runtime_shared
