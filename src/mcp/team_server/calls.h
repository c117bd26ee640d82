#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store_fwd.h"

// The two requests the in-app team MCP server answers. It has no transport: the team
// runtime channels call these in-process, holding the store lock for a tool call.
namespace vantor::mcp::team_server {

// {"tools": [{"name", "description", "inputSchema"} per contract, in contract order]}.
Json team_mcp_tools_list_response();

// Runs one tool call through its contract's team tool action on a copy of `arguments`
// (which must be a JSON object). "team_claim_work_item" defaults "status" to "running";
// "team_save_artifact" turns its "artifact" into an artifact progress report. The
// arguments are not checked against the schema: the action checks what it needs. Fails
// with "MCP tool arguments must be a JSON object", "team_save_artifact requires
// artifact", "unsupported vantor-team MCP tool: <name>" or the action's own error.
Result<Json> execute_team_mcp_tool(store::AppStore& store, std::string_view tool_name, const Json& arguments);

// What `execute_team_mcp_tool` answers when the call changes nothing (its failures
// before any action runs, and the actions `read_team_tool` answers), on the store held
// for reading; none when the call needs the store held for writing.
std::optional<Result<Json>> read_team_mcp_tool(const store::AppStore& store, std::string_view tool_name, const Json& arguments);

}  // namespace vantor::mcp::team_server
