// src/tools/registry/function_schemas.h
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "mcp/tool_info.h"
#include "store/app_store.h"
#include "tools/registry_plan.h"

namespace vantor::tools::registry {

// The function schemas of a runtime mode's tool pack without a session: the catalogue's
// schema of each internal tool of the pack, in pack order, names the catalogue does not
// know left out. No MCP tools, no MCP resource tools, and "Operate" is never narrowed.
Json openai_schemas_for_runtime_mode(std::string_view runtime_mode);

// The function schemas the model may call in a session's turn, in this order: each
// visible tool of the plan ("Operate" narrowed to the plan's direct actions when there
// are any), the three MCP resource tools when any MCP server takes part in the plan,
// then every direct MCP tool. Builds the session's plan with the inventory (the caller
// holds the store lock) and keeps nothing. Never fails.
Json openai_schemas_for_session_with_mcp(const store::AppStore& store, std::string_view runtime_mode,
                                         std::optional<std::string_view> session_id,
                                         const mcp::McpToolInventorySnapshot* inventory);

// The same list for an already built plan.
Json openai_schemas_for_plan(const ToolRegistryPlan& plan);

// The function schema of one MCP tool under its qualified name. Its description names
// the server; an input schema that is no JSON object becomes an open object schema.
Json mcp_openai_schema(const mcp::McpToolInfo& tool);

// The schemas of "list_mcp_resources", "list_mcp_resource_templates" and
// "read_mcp_resource", in that order.
Json mcp_resource_tool_schemas();

}  // namespace vantor::tools::registry
