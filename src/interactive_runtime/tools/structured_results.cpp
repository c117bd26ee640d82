#include "interactive_runtime/tools/structured_results.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "interactive_runtime_shared/tool_results.h"

namespace vantor::interactive_runtime {

Json structured_tool_success_payload(std::string_view tool_name, std::optional<std::string_view> action,
                                     Json value, std::string_view fingerprint) {
  Json envelope = {{"data", std::move(value)}, {"ok", true}, {"tool", tool_name}};
  if (action && !is_blank(*action)) envelope["action"] = *action;
  interactive_runtime_shared::insert_tool_plan_meta(envelope, fingerprint);
  return envelope;
}

Json ensure_structured_tool_success(std::string_view tool_name, std::optional<std::string_view> action,
                                    Json value, std::string_view fingerprint) {
  const bool already_envelope = value.is_object() && value.contains("ok") && value["ok"].is_boolean() &&
                                value["ok"].get<bool>();
  if (!already_envelope) return structured_tool_success_payload(tool_name, action, std::move(value), fingerprint);
  value.emplace("tool", tool_name);
  if (action && !is_blank(*action)) value.emplace("action", *action);
  interactive_runtime_shared::insert_tool_plan_meta(value, fingerprint);
  return value;
}

std::string normalized_app_cli_action_key(const Json& arguments) {
  if (!arguments.is_object()) return "";
  auto action = arguments.find("action");
  if (action == arguments.end() || !action->is_string()) return "";
  std::string key;
  for (char c : trim_text(action->get_ref<const std::string&>())) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || (c >= '0' && c <= '9')) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

}  // namespace vantor::interactive_runtime
