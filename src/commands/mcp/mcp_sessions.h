#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "commands/mcp/mcp_requests.h"
#include "mcp/session.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::mcp_tools {

// Live sessions of the process's MCP session manager: connection tests, listings,
// closing, and raw calls of one server. Failed remote checks are answers with
// "success" false, never channel errors.

// Connects the server (the session stays live) and answers {"capabilities", "detail",
// "effectiveEnvironment", "message", "session", "success"}, or on failure "success"
// false with the error text as "message" and "detail".
Json mcp_probe_value(AppState& state, const runtime_records::McpServerRecord& record);
// {"sessions", "success"}: every live session.
Result<Json> mcp_sessions_value(AppState& state);
// Closes the server's session: {"disconnected" (bool), "sessions", "success"}.
Result<Json> mcp_disconnect_value(AppState& state, const runtime_records::McpServerRecord& record);
// Closes every session: {"disconnected" (count), "sessions", "success"}.
Result<Json> mcp_disconnect_all_value(AppState& state);

// The methods a raw call may use, in the order "allowedMethods" lists them.
inline constexpr std::array<std::string_view, 8> kMcpCallAllowedMethods = {
    "initialize",     "tools/list",   "tools/call", "resources/list",
    "resources/read", "resources/templates/list", "prompts/list", "ping"};

// Sends one allowed method to the server and answers the raw reply with the session and
// capability snapshots; with a session id the call is also kept as a tool result of
// that chat session. A blank or refused method sends nothing. The capability snapshot
// is held as the text its session wrote when it last changed.
JsonAnswer mcp_call_value(AppState& state, const runtime_records::McpServerRecord& record, std::string_view method,
                    Json params, const std::optional<std::string>& session_id);

enum class McpListKind { tools, resources, resource_templates };

// "tools/list", "resources/list" or "resources/templates/list" with empty params on the
// server the request names (optional "sessionId"); the resolver's error text when the
// request names none.
Result<JsonAnswer> mcp_typed_list_value(AppState& state, const McpListRequest& request, McpListKind kind);

// The answer of a finished call, kept as a session tool result when a session id is
// given (best effort: a damaged store lock leaves the answer as it is).
JsonAnswer mcp_call_result_value(AppState& state, const runtime_records::McpServerRecord& record, std::string_view method,
                           const std::optional<std::string>& session_id,
                           Result<mcp::McpInvocationResult> outcome);

// Why the agent may not run this "tools/call" on the server without the user: the
// server is disabled, its policy does not allow the tool, or the call would wait for
// the user's approval. Nothing when it may run.
std::optional<std::string> mcp_agent_tool_call_refusal(AppState& state,
                                                       const runtime_records::McpServerRecord& record,
                                                       const Json& params);

// "tools/call" for a caller that is not the user: the call only when the policy lets it
// run unattended, within the tool's time limit; a refusal is a "success" false answer.
JsonAnswer mcp_agent_call_value(AppState& state, const runtime_records::McpServerRecord& record, std::string_view method,
                          Json params, const std::optional<std::string>& session_id);

}  // namespace vantor::commands::mcp_tools
