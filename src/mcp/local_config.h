#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp {

// One configuration file of another tool that names MCP servers: its path as shown and
// the server candidates made from its "mcpServers" object, in name order.
using LocalMcpConfigSource = std::pair<std::string, std::vector<runtime_records::McpServerRecord>>;

// Reads ".mcp.json" and "mcp.json" of the current working folder, then the home
// folder's ".codex/mcp.json" and the desktop assistant's "Claude/claude_desktop_config.json"
// in the user configuration folder. Unreadable or malformed files are skipped; nothing
// is written or started.
std::vector<LocalMcpConfigSource> discover_local_mcp_configs();

// The candidate record of one "mcpServers" entry.
runtime_records::McpServerRecord local_mcp_server_record(const std::string& name, const Json& entry);

// For a stdio record: {"args", "command", "cwd", "effectiveEnvironment", "hostShell"},
// the environment its process would start with. Nothing for other transports.
std::optional<Json> mcp_stdio_effective_environment_metadata(const runtime_records::McpServerRecord& record);

}  // namespace vantor::mcp
