#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "mcp/tool_info.h"

namespace vantor::mcp::tool_exposure {

// Which MCP tools the model sees directly this turn and which it must find through
// tool search.
struct McpToolExposure {
  std::vector<McpToolInfo> direct_tools;    // inventory order, `deferred` false
  std::vector<McpToolInfo> deferred_tools;  // inventory order, `deferred` true
  std::vector<std::string> namespaces;      // distinct server ids of both lists, sorted
  std::string exposure_mode;                // "direct", "deferred" or empty without tools
};

// Splits the inventory by the session's options "maxDirectMcpTools" (default 24, 1..128),
// "directMcpTools" (qualified name, raw name or "serverId:rawName") and
// "enabledMcpServers" (server ids; empty means all). Every tool goes direct when they
// fit under the limit, however they are spread over the servers; otherwise the named
// tools, then the others in inventory order, go direct up to the limit and the rest are
// deferred: still callable, but found through tool search. Pure; never fails.
McpToolExposure build_mcp_tool_exposure(const McpToolInventorySnapshot* inventory,
                                        const Json* options);

}  // namespace vantor::mcp::tool_exposure
