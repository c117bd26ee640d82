#include "tools/app_cli/app_cli_executor.h"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "tools/app_cli/action_table.h"
#include "tools/app_cli/authoring_target.h"
#include "tools/app_cli/envelopes.h"
#include "tools/registry_plan.h"
#include "tools/structured_arguments.h"

namespace vantor::tools::app_cli {

namespace {

constexpr std::string_view kCommandAction = "app_cli.command";

// The session's allowed-actions list; empty when there is none or the lookup fails.
std::vector<std::string> allowed_actions_of(const AppState& state, std::optional<std::string_view> session_id) {
  if (!session_id) return {};
  auto metadata = chat_session_metadata(state, *session_id);
  if (!metadata || !*metadata) return {};
  return normalized_allowed_app_cli_actions(&**metadata);
}

Result<ToolRegistryPlan> session_plan(const AppState& state, std::string_view runtime_mode,
                                      std::optional<std::string_view> session_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return build_tool_registry_plan_for_session(store, runtime_mode, session_id);
  });
}

Json string_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// The call with a structured action's flat members folded into its payload.
Json fold_structured_call(const Json& arguments, const std::string& action) {
  Json call = arguments;
  Json payload = Json::object();
  if (const auto found = arguments.find("payload"); found != arguments.end() && found->is_object()) payload = *found;
  for (const auto& [key, value] : arguments.items()) {
    if (key == "action" || key == "payload" || key == "command" || key == "__compat") continue;
    payload.emplace(key, value);  // the payload's own member wins
  }
  call["action"] = action;
  call["payload"] = std::move(payload);
  return call;
}

bool is_current_manuscript_write(const Json& call, std::string_view action) {
  if (action != "manuscripts.writeCurrent") return false;
  const auto compat = compat_metadata(call);
  if (!compat) return false;
  const auto tool = compat->find("legacyToolName");
  const auto command = compat->find("legacyCommand");
  return tool != compat->end() && tool->is_string() && tool->get_ref<const std::string&>() == "Write" &&
         command != compat->end() && command->is_string() &&
         equals_ignore_ascii_case(trim_text(command->get_ref<const std::string&>()), "manuscripts://current");
}

}  // namespace

Result<Json> AppCliExecutor::execute(const Json& arguments) const {
  const Json normalized = tools::normalized_structured_payload_arguments(arguments);
  const std::optional<std::string> folded_action = payload_string(normalized, "action");
  const Json call = folded_action ? fold_structured_call(normalized, *folded_action) : normalized;
  Json payload = Json::object();
  if (call.is_object()) {
    if (const auto found = call.find("payload"); found != call.end()) payload = *found;
  }

  if (const std::optional<std::string> action = payload_string(call, "action")) {
    const auto run = [&]() -> Result<Json> {
      auto result = execute_structured_action(*action, payload);
      if (!result) return result;
      return action_success_envelope(*action, std::move(*result), compat_metadata(call));
    };
    const auto refuse = [&](std::string_view code, std::string_view message, bool retryable, Json details) {
      return Result<Json>(fail(app_cli_error_json(*action, code, message, retryable, std::move(details))));
    };
    if (is_current_manuscript_write(call, *action) && session_id) {
      auto target = current_authoring_target(state, *session_id);
      if (target && *target) return run();
    }
    if (*action == "web.fetch") return run();

    const std::vector<std::string> allowed = allowed_actions_of(state, session_id);
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), *action) == allowed.end()) {
      return refuse("ACTION_NOT_ALLOWED", "Operate action is not allowed in this session", false,
                    Json{{"allowedActions", string_array(allowed)}});
    }
    auto plan = session_plan(state, runtime_mode, session_id);
    if (!plan) return fail(std::move(plan.error()));
    if (!allowed.empty()) {
      // Deferred actions are not offered to a session that lists its actions.
      if (plan->has_direct_app_cli_action(*action)) return run();
      return refuse("ACTION_NOT_AVAILABLE", "Operate action is not available in this runtime", false,
                    Json{{"allowedActions", string_array(allowed)}, {"runtimeMode", std::string(runtime_mode)}});
    }
    if (plan->has_direct_app_cli_action(*action)) return run();
    for (const DeferredActionEntry& entry : plan->deferred_actions) {
      if (entry.name != *action) continue;
      return refuse("ACTION_DEFERRED",
                    "Operate action is available but not directly exposed in this turn; search actions first.", true,
                    Json{{"deferredNamespaces", string_array(plan->deferred_action_namespaces)},
                         {"queryHint", fmt::format("{} {}", entry.namespace_, entry.description)},
                         {"suggestedAction", "tool_search"}});
    }
    std::vector<std::string> direct;
    for (const auto& descriptor : plan->direct_app_cli_actions) direct.emplace_back(descriptor.name);
    return refuse("ACTION_NOT_AVAILABLE", "Operate action is not available in this runtime", false,
                  Json{{"directActions", string_array(direct)}, {"runtimeMode", std::string(runtime_mode)}});
  }

  if (const std::optional<std::string> command = payload_string(call, "command")) {
    // A session limited to a list of actions may run a command line only when the line
    // amounts to one of those actions; help lines run nothing and stay open.
    const std::vector<std::string> allowed = allowed_actions_of(state, session_id);
    if (!allowed.empty()) {
      const std::vector<std::string> words = split_command_words(*command);
      if (!is_help_command_line(words)) {
        const std::vector<std::string> keys = command_line_action_keys(words);
        const bool permitted = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& name) {
          return std::find(keys.begin(), keys.end(), action_lookup_key(name)) != keys.end();
        });
        if (!permitted) {
          return fail(app_cli_error_json(kCommandAction, "ACTION_NOT_ALLOWED",
                                         "Operate action is not allowed in this session", false,
                                         Json{{"allowedActions", string_array(allowed)}}));
        }
      }
    }
    auto result = execute_legacy_command(*command, payload);
    if (!result) return result;
    return action_success_envelope(kCommandAction, std::move(*result), compat_metadata(call));
  }

  return fail(app_cli_error_json(std::nullopt, "ACTION_REQUIRED", "Operate requires a structured action", false));
}

void AppCliExecutor::emit_tool_partial(std::string_view text) const {
  const std::string_view trimmed = trim_text(text);
  if (!call_id || trimmed.empty()) return;
  events::emit_runtime_tool_partial(app, session_id, *call_id, "workflow", trimmed);
}

}  // namespace vantor::tools::app_cli
