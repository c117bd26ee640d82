#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "commands/mcp/mcp_requests.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::mcp_tools {

// The configured MCP servers of the store's `mcpServers` list as the user manages them.
// A record matches a key when its `id` or its `name` equals the key exactly. Every
// change of the list is handed whole to the session manager, so live sessions follow
// the stored configuration.

// The key of the server a request names: the first non-blank of "serverId", "id",
// "name"; "缺少 serverId 或 name" when none is given.
Result<std::string> mcp_target_name(const McpTargetRequest& request);

// The record the request carries in "server" (stored or not), else the stored record
// named by "serverId" or "id" ("MCP server `{key}` not found"), else
// "缺少 server 或 serverId". Reads, never writes.
Result<runtime_records::McpServerRecord> resolve_mcp_server(const AppState& state, const McpServerReference& reference);

// {"effectiveServers", "items", "servers", "sessions", "success"}.
Result<Json> mcp_list_value(AppState& state);
// {"effectiveEnvironment", "effectiveServer", "server", "session", "success"} of the stored
// server the request names.
Result<Json> mcp_get_value(AppState& state, const McpTargetRequest& request);
// Creates a server, or replaces the one of the same name (keeping its id), from the
// request's fields after checking name, url or command and transport.
Result<Json> mcp_add_value(AppState& state, const McpAddRequest& request);
// Upserts the request's "server" record, or replaces the whole list by its "servers"
// (the records that do not read are left out).
Result<Json> mcp_save_value(AppState& state, const McpSaveRequest& request);
// Removes every record matching the request's key and disconnects the first of them.
Result<Json> mcp_remove_value(AppState& state, const McpTargetRequest& request);
// Sets `enabled` of the first record matching the request's key; disabling disconnects.
Result<Json> mcp_set_enabled_value(AppState& state, const McpTargetRequest& request, bool enabled);
// Merges the servers found in local configuration files into the stored list: servers
// added by hand stay, a found server of a stored name or id updates only its connection
// (transport, command, args, env, cwd, url), new ones are appended. "imported" counts the
// records added or changed, "total" the servers found.
Result<Json> mcp_import_local_value(AppState& state);
// The servers of the local configuration files, per file; reads no store, never fails.
Json mcp_discover_local_value();

}  // namespace vantor::commands::mcp_tools
