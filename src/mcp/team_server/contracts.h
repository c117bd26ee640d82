#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the contract holds its schema by value

#include "base/json.h"

// The twelve tools of the in-app team MCP server "vantor-team": what an MCP client sees
// of each (name, description, input schema) and the team tool action that carries a call
// out.
namespace vantor::mcp::team_server {

inline constexpr const char* kTeamMcpServerName = "vantor-team";

struct TeamMcpToolContract {
  std::string name;
  std::string description;
  Json input_schema;
  // The dotted team tool action run by runtime::subagents::team_tools::execute_team_tool.
  std::string host_action;
  // True when the host action creates or changes records.
  bool mutating = false;

  bool operator==(const TeamMcpToolContract&) const = default;
};

// {"description", "hostAction", "inputSchema", "mutating", "name"}.
Json team_mcp_tool_contract_value(const TeamMcpToolContract& contract);

// A fresh list of the twelve contracts, in their fixed order.
std::vector<TeamMcpToolContract> team_mcp_tool_contracts();

// {"type": "object", "required": <required, in order>, "properties": <properties>,
// "additionalProperties": true}: every tool hands keys it does not list on to its action.
Json object_schema(const std::vector<std::string>& required, Json properties);

}  // namespace vantor::mcp::team_server
