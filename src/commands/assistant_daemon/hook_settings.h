// src/commands/assistant_daemon/hook_settings.h
//
// What a chat-platform hook holds beside its settings object: the token its callers
// must present, and which tools the agent turns it starts may use. Any program on this
// machine can reach the listener, so a hook answers only a caller with its token, and
// its turns act outside the conversation only where the user allowed it.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/assistant_state.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::assistant_daemon {

// The hooks whose callers present an auth token of the application's making.
inline constexpr std::string_view kTokenHooks[] = {"relay", "weixin"};

// The "authToken" of the "relay" or "weixin" hook. When none is configured a new random
// one is made and kept in the credential store, so a hook never goes without. Fails
// with the credential store's error text.
Result<std::string> ensure_hook_token(AppState& state, const store::AssistantStateRecord& record, std::string_view hook);

// Replaces the hook's token by a new random one; the old one no longer opens the hook.
Result<std::string> renew_hook_token(AppState& state, std::string_view hook);

// The tools a hook's turns may use beyond reading the workspace, as the user set them
// in the listener screen: "turnTools" of the hook's settings object, {"shell": commands,
// "workflow": writing files and the app's own operations and command-line runs, "mcp":
// the user's MCP servers' tools}. Each is on only where it is the boolean true.
struct HookTurnTools {
  bool shell = false;
  bool workflow = false;
  bool mcp = false;
};
HookTurnTools hook_turn_tools(const Json& hook_settings);

// The session metadata that holds a hook's turns to those tools ("allowedTools",
// "mcpTools"); written over the hook session's keys before each turn.
Json hook_session_tool_metadata(const HookTurnTools& tools);

}  // namespace vantor::commands::assistant_daemon
