// Test helpers shared by the plan, router and search tests: MCP inventories and plans
// built from a mode and a metadata object.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/tool_info.h"
#include "tools/registry_plan.h"

namespace vantor::tools::test {

// The full name joins server and raw name, so ("srv", "t00") gives "mcp__srv__t00", with "srv
// server" as the display name. Without a description the field stays unset, which differs from an
// empty one.
inline mcp::McpToolInfo make_mcp_tool(const std::string& server, const std::string& raw,
                                      std::optional<std::string> description = std::nullopt) {
  mcp::McpToolInfo tool;
  tool.server_id = server;
  tool.server_name = server + " server";
  tool.raw_tool_name = raw;
  tool.name = "mcp__" + server + "__" + raw;
  tool.description = std::move(description);
  tool.input_schema = Json{{"type", "object"}};
  return tool;
}

// `count` tools "t00", "t01", ... on one server, in name order.
inline mcp::McpToolInventorySnapshot make_inventory(const std::string& server, int count) {
  mcp::McpToolInventorySnapshot snapshot;
  for (int i = 0; i < count; ++i) {
    // The padding keeps text order equal to number order up to 99; "t100" would sort before "t11".
    snapshot.tools.push_back(make_mcp_tool(server, (i < 10 ? "t0" : "t") + std::to_string(i)));
  }
  // Computed from the finished list; a test that edits a tool afterwards keeps the earlier
  // fingerprint.
  snapshot.fingerprint = mcp::mcp_tools_fingerprint(snapshot.tools);
  return snapshot;
}

// Null metadata is passed on as no metadata at all, and a null inventory means no MCP tools. A
// string "taskIntent" is also copied into the input's own intent field; a value of another type
// leaves that field unset.
inline ToolRegistryPlan plan_for(std::string_view mode, const Json& metadata,
                                 const mcp::McpToolInventorySnapshot* inventory = nullptr) {
  ToolRegistryPlanInput input;
  input.runtime_mode = mode;
  input.metadata = metadata.is_null() ? nullptr : &metadata;
  if (auto intent = metadata.is_object() ? metadata.find("taskIntent") : metadata.end();
      metadata.is_object() && intent != metadata.end() && intent->is_string()) {
    input.task_intent = intent->get_ref<const std::string&>();
  }
  input.mcp_inventory = inventory;
  return build_tool_registry_plan(input);
}

// Names are copied in plan order, so the result outlives a temporary plan.
inline std::vector<std::string> visible_names(const ToolRegistryPlan& plan) {
  std::vector<std::string> names;
  for (const auto& tool : plan.visible_tools) names.emplace_back(tool.name);
  return names;
}

inline std::vector<std::string> direct_names(const ToolRegistryPlan& plan) {
  std::vector<std::string> names;
  for (const auto& action : plan.direct_app_cli_actions) names.emplace_back(action.name);
  return names;
}

inline std::vector<std::string> deferred_names(const ToolRegistryPlan& plan) {
  std::vector<std::string> names;
  for (const auto& entry : plan.deferred_actions) names.emplace_back(entry.name);
  return names;
}

}  // namespace vantor::tools::test
