#pragma once

#include <optional>
#include <string_view>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}

namespace vantor::interactive_runtime {

// Runs one tool call the model made during an interactive turn. The call is checked
// against the session's tool plan and translated by the tool router, then offered to
// the MCP tool, MCP resource, tool search and action tool dispatchers in that order;
// a call none of them takes runs the runtime's own "resource" or "editor" tool.
//
// Success is always the success envelope {"action"?, "data", "meta"?, "ok": true,
// "tool"} (see ensure_structured_tool_success). Failure is the router's refusal as it
// gave it, the pretty-printed error envelope {"action"?, "error": {"code":
// "ACTION_FAILED", "message", "retryable": false}, "meta"?, "ok": false, "tool"}, or,
// for the internal tools' argument, path, file-system and guard failures, the plain
// error text. Nothing fails the turn; every failure is the call's result. A requested
// `stop` (the turn's cancel) ends a running shell command or MCP call at once.
Result<Json> execute_interactive_tool_call(const state::AppHandle& app, AppState& state,
                                           std::string_view runtime_mode, std::optional<std::string_view> session_id,
                                           std::optional<std::string_view> call_id, std::string_view tool_name,
                                           const Json& arguments,
                                           std::optional<base::StopFlag> stop = std::nullopt);

}  // namespace vantor::interactive_runtime
