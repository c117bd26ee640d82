#include "commands/assistant_daemon/hook_settings.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "listener/channel_credentials.h"
#include "commands/assistant_daemon/ipc_secret.h"

namespace vantor::commands::assistant_daemon {

namespace {

bool is_token_hook(std::string_view hook) {
  for (std::string_view known : kTokenHooks) {
    if (known == hook) return true;
  }
  return false;
}

bool flag_on(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

Result<std::string> renew_hook_token(AppState& state, std::string_view hook) {
  if (!is_token_hook(hook)) return fail(std::string("no auth token belongs to the hook ") + std::string(hook));
  auto token = new_random_secret();
  if (!token) return token;
  if (auto written = listener::write_channel_credential(state, hook, "authToken", *token); !written)
    return fail(written.error());
  return token;
}

Result<std::string> ensure_hook_token(AppState& state, const store::AssistantStateRecord& record, std::string_view hook) {
  if (auto stored = listener::read_channel_credential(state, record, hook, "authToken");
      stored && !trim_text(*stored).empty()) {
    return *stored;
  }
  return renew_hook_token(state, hook);
}

HookTurnTools hook_turn_tools(const Json& hook_settings) {
  HookTurnTools tools;
  if (!hook_settings.is_object()) return tools;
  auto found = hook_settings.find("turnTools");
  if (found == hook_settings.end() || !found->is_object()) return tools;
  tools.shell = flag_on(*found, "shell");
  tools.workflow = flag_on(*found, "workflow");
  tools.mcp = flag_on(*found, "mcp");
  return tools;
}

Json hook_session_tool_metadata(const HookTurnTools& tools) {
  Json allowed = Json::array({"resource"});
  if (tools.shell) allowed.push_back("shell");
  if (tools.workflow) allowed.push_back("workflow");
  return Json{{"allowedTools", std::move(allowed)}, {"mcpTools", tools.mcp}};
}

}  // namespace vantor::commands::assistant_daemon
