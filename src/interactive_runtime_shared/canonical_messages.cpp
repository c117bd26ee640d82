/*
 * Builds role/content messages as JSON, maps them to the chat-completions shape by role, and turns
 * collected tool-use blocks into tool calls. Mapping a list maps each message in turn; a user
 * message also goes through the attachment lookup, which decides between plain text and content
 * parts. Members of messages and attachments are read through two small lookups that treat a
 * missing or wrongly typed member as absent, so an odd message yields empty text or is left out.
 * No state is kept between calls.
 */
#include "interactive_runtime_shared/canonical_messages.h"

#include "base/text_helpers.h"

namespace vantor::interactive_runtime_shared {

namespace {

// The pointer refers into `message`, so it holds only while that value lives unchanged. A member
// holding JSON null is still found, which is why callers check the type as well.
const Json* message_member(const Json& message, std::string_view key) {
  if (!message.is_object()) return nullptr;
  auto found = message.find(key);
  return found == message.end() ? nullptr : &*found;
}

std::string message_text_member(const Json& message, std::string_view key) {
  const Json* value = message_member(message, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

Json openai_user_message(const Json& message) {
  const std::vector<Json> attachments = input_attachments_for_message(message);
  // Without attachments the content stays a plain string and keeps its outer whitespace; only the
  // parts form below trims it.
  if (attachments.empty()) return Json{{"role", "user"}, {"content", message_text_member(message, "content")}};

  Json parts = Json::array();
  const std::string text = message_text_member(message, "content");
  // `trimmed` is a view into `text`, so `text` has to outlive it. Blank text adds no part.
  if (std::string_view trimmed = trim_text(text); !trimmed.empty()) {
    parts.push_back(Json{{"type", "text"}, {"text", std::string(trimmed)}});
  }
  for (const Json& attachment : attachments) {
    const Json* data = message_member(attachment, "base64Data");
    // Only this attachment is skipped; the others keep their order.
    if (data == nullptr || !data->is_string() || is_blank(data->get_ref<const std::string&>())) continue;
    const Json* mime = message_member(attachment, "mimeType");
    // A "mimeType" of "image/png" with data "QUJD" gives "data:image/png;base64,QUJD".
    const std::string mime_type =
        mime != nullptr && mime->is_string() ? mime->get<std::string>() : std::string("application/octet-stream");
    parts.push_back(Json{{"type", "image_url"},
                         {"image_url", Json{{"url", "data:" + mime_type + ";base64," + data->get<std::string>()}}}});
  }
  return Json{{"role", "user"}, {"content", std::move(parts)}};
}

}  // namespace

Json canonical_text_message(std::string role, std::string content) {
  return Json{{"role", std::move(role)}, {"content", std::move(content)}};
}

Json canonical_assistant_message(std::string content,
                                 const std::vector<runtime_records::InteractiveToolCall>& tool_calls) {
  Json calls = Json::array();
  for (const auto& call : tool_calls) {
    // The arguments travel as JSON text inside a string, as chat completions expects, not as a
    // nested object.
    calls.push_back(Json{{"id", call.id},
                         {"type", "function"},
                         {"function", Json{{"name", call.name}, {"arguments", dump_compact_or(call.arguments, "{}")}}}});
  }
  return Json{{"role", "assistant"}, {"content", std::move(content)}, {"tool_calls", std::move(calls)}};
}

// " a " and "b " give "a", a blank line, then "b"; if one side is blank, the other stands alone
// without a separator.
std::string compose_user_message_text(std::string_view text, std::string_view addition) {
  const std::string_view trimmed_text = trim_text(text);
  const std::string_view trimmed_addition = trim_text(addition);
  if (trimmed_addition.empty()) return std::string(trimmed_text);
  if (trimmed_text.empty()) return std::string(trimmed_addition);
  return std::string(trimmed_text) + "\n\n" + std::string(trimmed_addition);
}

std::string interactive_attachment_kind(const Json& attachment) {
  const Json* kind = message_member(attachment, "kind");
  if (kind == nullptr || !kind->is_string()) return "binary";
  const std::string_view trimmed = trim_text(kind->get_ref<const std::string&>());
  return trimmed.empty() ? std::string("binary") : ascii_lower(trimmed);
}

std::vector<Json> input_attachments_for_message(const Json& message) {
  // An empty array does not count as a list, so the single member below is still tried.
  if (const Json* list = message_member(message, "input_attachments"); list != nullptr && list->is_array() &&
                                                                        !list->empty()) {
    return std::vector<Json>(list->begin(), list->end());
  }
  if (const Json* single = message_member(message, "input_attachment")) return {*single};
  return {};
}

std::optional<Json> canonical_message_to_openai_message(const Json& message) {
  const Json* role = message_member(message, "role");
  if (role == nullptr || !role->is_string()) return std::nullopt;
  const std::string& role_text = role->get_ref<const std::string&>();
  if (role_text == "assistant") {
    Json mapped{{"role", "assistant"}, {"content", message_text_member(message, "content")}};
    // An empty "tool_calls", which canonical_assistant_message writes for a call-free answer, is
    // dropped here.
    if (const Json* calls = message_member(message, "tool_calls"); calls != nullptr && calls->is_array() &&
                                                                   !calls->empty()) {
      mapped["tool_calls"] = *calls;
    }
    return mapped;
  }
  if (role_text == "tool") {
    return Json{{"role", "tool"},
                {"tool_call_id", message_text_member(message, "tool_call_id")},
                {"content", message_text_member(message, "content")}};
  }
  // Roles are compared exactly: "User" or "system" has no mapping.
  if (role_text == "user") return openai_user_message(message);
  return std::nullopt;
}

std::vector<Json> canonical_messages_to_openai_messages(const std::vector<Json>& messages) {
  std::vector<Json> mapped;
  mapped.reserve(messages.size());
  for (const Json& message : messages) {
    // Skipped messages leave no gap, so an index in the result need not match the one in
    // `messages`.
    if (auto one = canonical_message_to_openai_message(message)) mapped.push_back(std::move(*one));
  }
  return mapped;
}

std::optional<runtime_records::InteractiveToolCall> anthropic_tool_use_to_tool_call(
    const AnthropicToolUseBlock& block, std::size_t position, std::optional<std::string_view> session_id,
    std::string_view runtime_mode) {
  if (is_blank(block.name)) return std::nullopt;
  // Blank or unparsable input leaves this empty object in place; a parsed value replaces it
  // whatever its JSON type.
  Json arguments = Json::object();
  if (std::string_view input = trim_text(block.input_json); !input.empty()) {
    if (auto parsed = parse_json(input)) arguments = std::move(*parsed);
  }
  std::string id = block.id;
  // A blank id at position 2 in session "s1" becomes "call-s1-2"; a usable id is kept untrimmed.
  if (is_blank(id)) {
    id = "call-" + std::string(session_id ? *session_id : runtime_mode) + "-" + std::to_string(position);
  }
  return runtime_records::InteractiveToolCall{std::move(id), block.name, std::move(arguments)};
}

}  // namespace vantor::interactive_runtime_shared
