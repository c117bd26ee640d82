#pragma once

#include <optional>
#include <string_view>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "mcp/tool_info.h"
#include "state/app_handle_fwd.h"
#include "tools/registry_plan.h"
#include "tools/router/tool_router.h"

namespace vantor {
class AppState;
}

namespace vantor::tools::executor {

// The answer of one dispatcher: nothing when the prepared call is not of its kind (the
// caller offers it to the next one), else the tool's value or its error text.
using ToolDispatchOutcome = std::optional<Result<Json>>;

// One tool call of an interactive chat turn, from the model's call to its result. The
// runtime builds one per call, prepares the call against the session's plan, then
// offers the prepared call to the dispatchers in order: MCP tool, MCP resource tool
// (only when the call carries a resource kind), tool search, action tool; a call no
// dispatcher takes is run by the runtime's own internal tools. Borrows everything and
// keeps nothing between calls: every preparation and every tool search rebuilds the
// server list, the MCP inventory and the plan from the current store.
struct InteractiveToolExecutor {
  const ::vantor::state::AppHandle& app;
  AppState& state;
  std::string_view runtime_mode;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> call_id;  // the provider's id of this call
  // The turn's cancel: a requested flag ends a running shell command or MCP call.
  std::optional<base::StopFlag> stop = std::nullopt;

  // Routes the model's call against the session's plan, built now under the store lock
  // with the MCP tools the MCP manager lists for the stored servers (none when the
  // listing fails). Fails with "状态锁已损坏" when the store lock is damaged, or with
  // the router's error envelope text when the router refuses the call.
  Result<router::PreparedToolCall> prepare_tool_call(std::string_view tool_name,
                                                     const Json& arguments) const;

  // Takes exactly the calls bound to a direct MCP tool.
  ToolDispatchOutcome dispatch_mcp_tool(const router::PreparedToolCall& call) const;

  // Runs a call that carries an MCP resource tool kind: lists the resources or the
  // resource templates of the selected servers (the one named by "serverId", else every
  // enabled one), or reads one resource with the server's time limit. Announces a start
  // and an end event and leaves start and end markers; a failure after the start gives
  // the error text with no end. A named server that is disabled is refused with
  // "MCP server `{name}` is disabled" and never started.
  Result<Json> dispatch_mcp_resource_tool(const router::PreparedToolCall& call,
                                          router::McpResourceToolKind kind) const;

  // Takes exactly the calls named "tool_search" (byte for byte) and answers them from a
  // plan built afresh, so a store change since the preparation is seen.
  ToolDispatchOutcome dispatch_tool_search(const router::PreparedToolCall& call) const;

  // Takes exactly the calls named "shell" or "workflow" (byte for byte) and hands them
  // to the shell tool or the application's command line; their errors pass unchanged.
  ToolDispatchOutcome dispatch_action_tool(const router::PreparedToolCall& call) const;

  // Leaves a trace of one MCP step in the chat session: a transcript record and a
  // checkpoint of type `kind`, with the summary "{tool} ok|blocked_or_failed {kind}"
  // and the marker object {callId, payload, success, toolName}, both in one store
  // write. Without a session id nothing is written; a failed write is dropped.
  void record_mcp_marker(std::string_view kind, std::string_view marker_call_id,
                         std::string_view tool_name, bool ok, Json payload) const;

  // The session's plan with the MCP inventory of the stored servers, as preparation
  // builds it.
  Result<ToolRegistryPlan> plan_with_mcp_inventory() const;
};

// The MCP tool dispatch of one call bound to `tool`: finds its stored server, passes
// the approval gate, announces start and end and leaves session markers, and sends
// "tools/call" through the MCP manager with the tool's time limit.
//
// The gate: when the server's policy wants approval, the call runs only on a
// confirmation of the approval id "mcp:{server}:{tool}:{callId}" filed with the digest
// of these arguments, and using it up. Without one the request is filed, announced and
// recorded; a call with a stop flag (a turn the user watches) is then kept in the
// session as waiting and waits for the answer: confirmed, it runs at once; refused, it
// fails with the APPROVAL_DENIED envelope; the turn stopped first, with APPROVAL_LAPSED.
// A call without a stop flag fails at once with the compact MCP_APPROVAL_REQUIRED
// envelope, for a later dispatch of the same call id. A call without a provider call id
// gets a fresh one, so no earlier confirmation can match it.
Result<Json> dispatch_mcp_tool_call(const InteractiveToolExecutor& executor,
                                    const mcp::McpToolInfo& tool,
                                    const router::PreparedToolCall& call);

}  // namespace vantor::tools::executor
