#include "interactive_runtime/messages/anthropic_messages.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "interactive_runtime/messages/message_members.h"
#include "interactive_runtime_shared/canonical_messages.h"

namespace vantor::interactive_runtime {

namespace {

std::optional<Json> anthropic_assistant_message(const Json& message) {
  Json blocks = Json::array();
  const std::string content = message_string_or(message, "content");
  if (!is_blank(content)) blocks.push_back(Json{{"type", "text"}, {"text", content}});
  if (const Json* calls = json_member(&message, "tool_calls"); calls != nullptr && calls->is_array()) {
    for (const Json& call : *calls) {
      const Json* function = json_member(&call, "function");
      Json input = Json::object();
      if (const std::string* arguments = function != nullptr ? message_string_member(*function, "arguments") : nullptr) {
        if (auto parsed = parse_json(*arguments)) input = std::move(*parsed);
      }
      blocks.push_back(Json{{"type", "tool_use"},
                            {"id", message_string_or(call, "id")},
                            {"name", function != nullptr ? message_string_or(*function, "name") : std::string()},
                            {"input", std::move(input)}});
    }
  }
  if (blocks.empty()) return std::nullopt;
  return Json{{"role", "assistant"}, {"content", std::move(blocks)}};
}

Json anthropic_user_message(const Json& message) {
  const std::string content = message_string_or(message, "content");
  const std::vector<Json> payloads = interactive_runtime_shared::input_attachments_for_message(message);
  if (payloads.empty()) return Json{{"role", "user"}, {"content", content}};

  Json blocks = Json::array();
  if (const std::string_view trimmed = trim_text(content); !trimmed.empty()) {
    blocks.push_back(Json{{"type", "text"}, {"text", std::string(trimmed)}});
  }
  for (const Json& payload : payloads) {
    const std::string data = message_string_or(payload, "base64Data");
    if (is_blank(data)) continue;
    const std::string* mime_type = message_string_member(payload, "mimeType");
    // Every payload travels as an image block, whatever its media type.
    blocks.push_back(Json{{"type", "image"},
                          {"source", Json{{"type", "base64"},
                                          {"media_type", mime_type != nullptr ? *mime_type
                                                                              : std::string("application/octet-stream")},
                                          {"data", data}}}});
  }
  return Json{{"role", "user"}, {"content", std::move(blocks)}};
}

Json anthropic_tool_result_message(const Json& message) {
  const Json* success = json_member(&message, "success");
  const bool is_error = success != nullptr && success->is_boolean() && !success->get<bool>();
  return Json{{"role", "user"},
              {"content", Json::array({Json{{"type", "tool_result"},
                                            {"tool_use_id", message_string_or(message, "tool_call_id")},
                                            {"content", message_string_or(message, "content")},
                                            {"is_error", is_error}}})}};
}

}  // namespace

std::vector<Json> canonical_messages_to_anthropic_messages(const std::vector<Json>& messages) {
  std::vector<Json> converted;
  converted.reserve(messages.size());
  for (const Json& message : messages) {
    const std::string* role = message_string_member(message, "role");
    if (role == nullptr) continue;
    if (*role == "assistant") {
      if (auto mapped = anthropic_assistant_message(message)) converted.push_back(std::move(*mapped));
    } else if (*role == "user") {
      converted.push_back(anthropic_user_message(message));
    } else if (*role == "tool") {
      converted.push_back(anthropic_tool_result_message(message));
    }
  }
  return converted;
}

}  // namespace vantor::interactive_runtime
