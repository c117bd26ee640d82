#include "tools/tool_plan_snapshot.h"

namespace vantor::tools {

Json tool_plan_snapshot(const ToolRegistryPlan& plan, std::optional<std::string_view> session_id) {
  Json visible = Json::array();
  for (const catalog::ToolDescriptor& tool : plan.visible_tools) visible.push_back(tool.name);
  Json direct = Json::array();
  for (const catalog::ActionDescriptor& action : plan.direct_app_cli_actions) direct.push_back(action.name);
  Json direct_mcp = Json::array();
  for (const mcp::McpToolInfo& tool : plan.direct_mcp_tools) direct_mcp.push_back(tool.name);

  Json mcp_part = {
      {"inventoryFingerprint", plan.mcp_inventory_fingerprint ? Json(*plan.mcp_inventory_fingerprint) : Json()},
      {"exposureMode", plan.mcp_exposure_mode},
      {"namespaces", plan.mcp_namespaces},
      {"resourceTools", !plan.mcp_namespaces.empty()},
      {"directTools", std::move(direct_mcp)},
      {"deferredToolCount", plan.deferred_mcp_tools.size()}};
  return Json{{"runtimeMode", plan.runtime_mode},
              {"sessionId", session_id ? Json(*session_id) : Json()},
              {"fingerprint", plan.fingerprint},
              {"internalTools", plan.internal_tools},
              {"visibleTools", std::move(visible)},
              {"directAppCliActions", std::move(direct)},
              {"deferredActionNamespaces", plan.deferred_action_namespaces},
              {"deferredActionCount", plan.deferred_actions.size()},
              {"mcp", std::move(mcp_part)}};
}

Json tool_plan_snapshot_for_session(const store::AppStore& store, std::string_view runtime_mode,
                                    std::optional<std::string_view> session_id) {
  return tool_plan_snapshot(build_tool_registry_plan_for_session(store, runtime_mode, session_id), session_id);
}

Json tool_plan_snapshot_for_session_with_mcp(const store::AppStore& store, std::string_view runtime_mode,
                                             std::optional<std::string_view> session_id,
                                             const mcp::McpToolInventorySnapshot* inventory) {
  return tool_plan_snapshot(
      build_tool_registry_plan_for_session_with_mcp(store, runtime_mode, session_id, inventory), session_id);
}

}  // namespace vantor::tools
