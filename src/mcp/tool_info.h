#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vantor::mcp {

// One MCP tool of the inventory, under its qualified model-facing name
// ("mcp__" + server part + "__" + tool part). Copies are deep, schema included.
struct McpToolInfo {
  std::string server_id;
  std::string server_name;
  std::string raw_tool_name;  // the tool's name on its server
  std::string name;           // the qualified, model-facing name
  std::optional<std::string> title;
  std::optional<std::string> description;
  Json input_schema;
  bool read_only_hint = false;
  bool destructive_hint = false;
  bool supports_parallel_tool_calls = false;
  // False for a tool the plan exposes directly, true for one found through tool search.
  bool deferred = true;
};

// The tools of all servers, in ascending byte order of `name`, with their fingerprint.
struct McpToolInventorySnapshot {
  std::vector<McpToolInfo> tools;
  std::string fingerprint;
};

// 16 lower-case hexadecimal digits identifying the list: SipHash-1-3 (zero key) over
// each tool's server id, raw name, qualified name and compact schema text, each
// followed by the byte 0xFF, in list order.
std::string mcp_tools_fingerprint(const std::vector<McpToolInfo>& tools);

}  // namespace vantor::mcp
