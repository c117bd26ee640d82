#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/mcp/mcp_requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::mcp_tools {

// Runtime hooks the user configures (the store's `runtimeHooks`), kept for the front
// end; nothing else reads or runs them.

// Every hook in list order as {"enabled", "event", "id", "matcher", "type"}.
Result<Json> tool_hooks_list_value(AppState& state);
// Appends a hook "hook-<ms>" from the request's "event" ("tool"), "type" ("log"),
// "matcher" and "enabled" (true unless false): {"hookId", "success"}.
Result<Json> tool_hooks_register_value(AppState& state, const ToolHookRegisterRequest& request);
// Removes every hook whose id is `hook_id`: {"success"}.
Result<Json> tool_hooks_remove_value(AppState& state, const std::string& hook_id);

// What the developer diagnostics view can check: the host, the shell runtime, the
// built-in tools that have a descriptor and every configured MCP server.
Result<Json> tool_diagnostics_list_value(AppState& state);
// A run: "tools/list" on the configured server a "mcp_server:<id>" tool name names,
// otherwise a local echo of the request. `mode` ("ai" or "direct") only goes into the
// answer.
Result<Json> tool_diagnostics_run_value(AppState& state, const ToolDiagnosticsRunRequest& request,
                                        std::string_view mode);

// {"connected", "success", "tokenPath"} from the top level of the `oauth` value of the
// server whose id is `server_id`.
Result<Json> mcp_oauth_status_value(AppState& state, const std::string& server_id);

}  // namespace vantor::commands::mcp_tools
