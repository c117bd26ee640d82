#include "tools/executor/interactive_tool_executor.h"

#include <fmt/format.h>

#include "chat_turn/chat_turn_services.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "persistence/store_access.h"
#include "session_runtime/events.h"
#include "state/app_state.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/shell/shell_tool.h"
#include "tools/tool_search/tool_search_payload.h"

namespace vantor::tools::executor {

Result<ToolRegistryPlan> InteractiveToolExecutor::plan_with_mcp_inventory() const {
  auto servers = persistence::with_store(
      state, [](const store::AppStore& store) { return store.mcp_servers; });
  if (!servers) return fail(std::move(servers.error()));

  // Listing may ask the servers, so it runs without the store lock. A failed listing
  // only leaves the MCP tools out of this plan.
  std::shared_ptr<const mcp::McpToolInventorySnapshot> inventory;
  if (auto listed = mcp::manager(state).list_all_tools(*servers)) inventory = std::move(*listed);

  return build_tool_registry_plan_under_store_lock(state, runtime_mode, session_id,
                                                   inventory.get());
}

Result<router::PreparedToolCall> InteractiveToolExecutor::prepare_tool_call(
    std::string_view tool_name, const Json& arguments) const {
  auto plan = plan_with_mcp_inventory();
  if (!plan) return fail(std::move(plan.error()));
  return router::ToolRouter(*plan).prepare(tool_name, arguments);
}

ToolDispatchOutcome InteractiveToolExecutor::dispatch_mcp_tool(
    const router::PreparedToolCall& call) const {
  if (!call.mcp_tool) return std::nullopt;
  const mcp::McpToolInfo tool = *call.mcp_tool;
  return dispatch_mcp_tool_call(*this, tool, call);
}

ToolDispatchOutcome InteractiveToolExecutor::dispatch_tool_search(
    const router::PreparedToolCall& call) const {
  if (call.tool_name != "tool_search") return std::nullopt;
  auto plan = plan_with_mcp_inventory();
  if (!plan) return Result<Json>(fail(std::move(plan.error())));
  return Result<Json>(tool_search::tool_search_payload(*plan, call.arguments));
}

ToolDispatchOutcome InteractiveToolExecutor::dispatch_action_tool(
    const router::PreparedToolCall& call) const {
  if (call.tool_name == "shell") {
    return shell::execute_shell(call.arguments, app, state, session_id, call_id, stop);
  }
  if (call.tool_name == "workflow") {
    const app_cli::AppCliExecutor workflow{app, state, runtime_mode, session_id, call_id};
    return workflow.execute(call.arguments);
  }
  return std::nullopt;
}

void InteractiveToolExecutor::record_mcp_marker(std::string_view kind,
                                                std::string_view marker_call_id,
                                                std::string_view tool_name, bool ok,
                                                Json payload) const {
  if (!session_id) return;
  const std::string summary =
      fmt::format("{} {} {}", tool_name, ok ? "ok" : "blocked_or_failed", kind);
  Json marker = {{"callId", marker_call_id},
                 {"payload", std::move(payload)},
                 {"success", ok},
                 {"toolName", tool_name}};
  // A damaged store lock loses the marker; the MCP step it describes goes on.
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    chat_turn::append_session_transcript(store, *session_id, kind, "tool", summary, marker);
    session_runtime::append_session_checkpoint(store, *session_id, kind, summary,
                                               std::move(marker));
  });
}

}  // namespace vantor::tools::executor
