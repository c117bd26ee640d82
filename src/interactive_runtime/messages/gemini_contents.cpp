#include "interactive_runtime/messages/gemini_contents.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "interactive_runtime/messages/message_members.h"
#include "interactive_runtime_shared/canonical_messages.h"

namespace vantor::interactive_runtime {

namespace {

void add_gemini_text_part(Json& parts, const Json& message) {
  const std::string* content = message_string_member(message, "content");
  if (content == nullptr) return;
  if (const std::string_view trimmed = trim_text(*content); !trimmed.empty()) {
    parts.push_back(Json{{"text", std::string(trimmed)}});
  }
}

std::optional<Json> gemini_user_content(const Json& message) {
  Json parts = Json::array();
  add_gemini_text_part(parts, message);
  for (const Json& attachment : interactive_runtime_shared::input_attachments_for_message(message)) {
    const std::string* data = message_string_member(attachment, "base64Data");
    if (data == nullptr || is_blank(*data)) continue;
    parts.push_back(Json{{"inlineData", Json{{"mimeType", message_string_or(attachment, "mimeType", "application/octet-stream")},
                                             {"data", *data}}}});
  }
  if (parts.empty()) return std::nullopt;
  return Json{{"role", "user"}, {"parts", std::move(parts)}};
}

std::optional<Json> gemini_model_content(const Json& message) {
  Json parts = Json::array();
  add_gemini_text_part(parts, message);
  if (const Json* calls = json_member(&message, "tool_calls"); calls != nullptr && calls->is_array()) {
    for (const Json& call : *calls) {
      const Json* function = json_member(&call, "function");
      const Json empty_function = Json::object();
      if (function == nullptr) function = &empty_function;
      Json arguments = Json::object();
      if (const std::string* text = message_string_member(*function, "arguments")) {
        if (auto parsed = parse_json(*text)) arguments = std::move(*parsed);
      }
      parts.push_back(Json{{"functionCall", Json{{"id", message_string_or(call, "id", "")},
                                                 {"name", message_string_or(*function, "name", "")},
                                                 {"args", std::move(arguments)}}}});
    }
  }
  if (parts.empty()) return std::nullopt;
  return Json{{"role", "model"}, {"parts", std::move(parts)}};
}

Json gemini_tool_response_content(const Json& message) {
  const Json* success = json_member(&message, "success");
  const bool failed = success != nullptr && success->is_boolean() && !success->get<bool>();
  Json response{{failed ? "error" : "result", message_string_or(message, "content", "")}};
  return Json{{"role", "user"},
              {"parts", Json::array({Json{{"functionResponse", Json{{"id", message_string_or(message, "tool_call_id", "")},
                                                                    {"name", message_string_or(message, "tool_name", "tool")},
                                                                    {"response", std::move(response)}}}}})}};
}

}  // namespace

Json canonical_messages_to_gemini_contents(const std::vector<Json>& messages) {
  Json contents = Json::array();
  for (const Json& message : messages) {
    const std::string* role = message_string_member(message, "role");
    if (role == nullptr) continue;
    std::optional<Json> content;
    if (*role == "user") {
      content = gemini_user_content(message);
    } else if (*role == "assistant") {
      content = gemini_model_content(message);
    } else if (*role == "tool") {
      content = gemini_tool_response_content(message);
    }
    if (content) contents.push_back(std::move(*content));
  }
  return contents;
}

}  // namespace vantor::interactive_runtime
