#include "interactive_runtime_shared/tool_results.h"

#include "base/payload.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"

namespace vantor::interactive_runtime_shared {

std::optional<std::string> tool_action_name(const Json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  if (auto action = payload_string(arguments, "action")) return action;
  auto compat = arguments.find("__compat");
  if (compat == arguments.end() || !compat->is_object()) return std::nullopt;
  auto translated = compat->find("translatedAction");
  if (translated == compat->end() || !translated->is_string()) return std::nullopt;
  const auto& text = translated->get_ref<const std::string&>();
  if (is_blank(text)) return std::nullopt;
  return text;
}

Json editor_tool_payload(std::string file_path, const Json& arguments,
                         std::span<const std::string_view> keys) {
  Json payload = {{"filePath", std::move(file_path)}};
  if (!arguments.is_object()) return payload;
  for (std::string_view key : keys) {
    auto found = arguments.find(key);
    if (found != arguments.end()) payload[std::string(key)] = *found;
  }
  return payload;
}

void insert_tool_plan_meta(Json& object, std::string_view fingerprint) {
  if (!object.is_object() || is_blank(fingerprint)) return;
  auto [meta, inserted] = object.emplace("meta", Json::object());
  if (meta->is_object() && !meta->contains("toolPlanFingerprint")) {
    (*meta)["toolPlanFingerprint"] = fingerprint;
  }
}

std::string ensure_structured_tool_error(std::string_view tool_name,
                                         std::optional<std::string_view> action,
                                         std::string_view content,
                                         std::optional<std::string_view> fingerprint) {
  const bool has_action = action && !is_blank(*action);
  Json envelope;
  if (auto parsed = parse_json(content); parsed && parsed->is_object()) {
    envelope = std::move(*parsed);
    envelope.emplace("tool", tool_name);
    if (has_action) envelope.emplace("action", *action);
  } else {
    envelope = {{"error", {{"code", "ACTION_FAILED"}, {"message", content}, {"retryable", false}}},
                {"ok", false},
                {"tool", tool_name}};
    if (has_action) envelope["action"] = *action;
  }
  if (fingerprint) insert_tool_plan_meta(envelope, *fingerprint);
  return dump_pretty(envelope);
}

void emit_loop_guard_checkpoint(
    const state::AppHandle& app, std::optional<std::string_view> session_id,
    std::string_view reason,
    std::span<const runtime::interactive_loop::InteractiveToolOutcomeDigest> outcomes) {
  if (!session_id) return;
  Json digests = Json::array();
  for (const auto& outcome : outcomes) digests.push_back(to_value_json(outcome));
  Json payload = {{"outcomes", std::move(digests)}, {"reason", reason}};
  events::emit_runtime_task_checkpoint_saved(app, std::nullopt, *session_id, "chat.loop_guard",
                                             "loop guard forced finalization",
                                             std::move(payload));
}

}  // namespace vantor::interactive_runtime_shared
