#include "tools/registry/function_schemas.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_names/tool_packs.h"
#include "tools/catalog/action_tool_schemas.h"
#include "tools/catalog/schema_blocks.h"
#include "tools/catalog/tool_schemas.h"

namespace vantor::tools::registry {
namespace {

constexpr std::string_view kMcpToolFallbackDescription =
    "MCP tool provided by an enabled external server.";

// A closed object of plain, undescribed string properties.
Json mcp_resource_tool_schema(std::string_view name, std::string_view description,
                              std::vector<std::string> properties, std::vector<std::string> required) {
  std::vector<catalog::SchemaProperty> typed;
  for (std::string& property : properties) typed.emplace_back(std::move(property), Json{{"type", "string"}});
  return catalog::function_schema(name, description, catalog::object_schema(std::move(typed), std::move(required)));
}

// The model is handed whatever the server declared, made into an object schema only
// as far as providers insist on: an object type and a properties map.
Json mcp_parameters_schema(const Json& input_schema) {
  if (!input_schema.is_object()) return Json{{"type", "object"}, {"additionalProperties", true}};
  Json parameters = input_schema;
  if (!parameters.contains("type")) parameters["type"] = "object";
  if (!parameters.contains("properties")) parameters["properties"] = Json::object();
  return parameters;
}

}  // namespace

Json openai_schemas_for_runtime_mode(std::string_view runtime_mode) {
  Json schemas = Json::array();
  const tool_names::ToolPack pack = tool_names::pack_for_runtime_mode(runtime_mode);
  for (std::string_view tool_name : tool_names::internal_tool_names(pack)) {
    if (auto schema = catalog::schema_for_tool_for_runtime_mode(tool_name, runtime_mode)) {
      schemas.push_back(std::move(*schema));
    }
  }
  return schemas;
}

Json openai_schemas_for_plan(const ToolRegistryPlan& plan) {
  Json schemas = Json::array();
  for (const catalog::ToolDescriptor& tool : plan.visible_tools) {
    if (tool.name == "Operate" && !plan.direct_app_cli_actions.empty()) {
      schemas.push_back(catalog::vantor_tool_schema(plan.direct_app_cli_actions));
    } else if (auto schema = catalog::schema_for_tool_for_runtime_mode(tool.name, plan.runtime_mode)) {
      schemas.push_back(std::move(*schema));
    }
  }
  // Offered whenever a server takes part, whether or not any server has resources: the
  // resource tools answer an empty listing themselves.
  if (!plan.mcp_namespaces.empty()) {
    for (Json& schema : mcp_resource_tool_schemas()) schemas.push_back(std::move(schema));
  }
  for (const mcp::McpToolInfo& tool : plan.direct_mcp_tools) schemas.push_back(mcp_openai_schema(tool));
  return schemas;
}

Json openai_schemas_for_session_with_mcp(const store::AppStore& store, std::string_view runtime_mode,
                                         std::optional<std::string_view> session_id,
                                         const mcp::McpToolInventorySnapshot* inventory) {
  return openai_schemas_for_plan(
      build_tool_registry_plan_for_session_with_mcp(store, runtime_mode, session_id, inventory));
}

Json mcp_openai_schema(const mcp::McpToolInfo& tool) {
  // A description that is present but empty still wins over the title.
  std::string description = tool.description ? *tool.description
                            : tool.title     ? *tool.title
                                             : std::string(kMcpToolFallbackDescription);
  description += " (MCP server: ";
  description += tool.server_name;
  description += ")";
  return catalog::function_schema(tool.name, description, mcp_parameters_schema(tool.input_schema));
}

Json mcp_resource_tool_schemas() {
  Json schemas = Json::array();
  schemas.push_back(mcp_resource_tool_schema(
      "list_mcp_resources",
      "List MCP resources exposed by enabled external MCP servers. Optionally pass serverId to narrow the "
      "listing.",
      {"serverId"}, {}));
  schemas.push_back(mcp_resource_tool_schema(
      "list_mcp_resource_templates",
      "List MCP resource templates exposed by enabled external MCP servers. Optionally pass serverId to narrow "
      "the listing.",
      {"serverId"}, {}));
  schemas.push_back(mcp_resource_tool_schema("read_mcp_resource",
                                             "Read a concrete MCP resource by serverId and uri.",
                                             {"serverId", "uri"}, {"serverId", "uri"}));
  return schemas;
}

}  // namespace vantor::tools::registry
