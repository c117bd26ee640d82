#pragma once

// What enabled plugins contribute to the store: their MCP servers and skills. A record
// is plugin-provided by its content: a skill whose `sourceScope` begins with
// "orvelt-plugin:", a server whose `oauth` holds "vantor" → "pluginId" as text. Every
// sync replaces all such records at once.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "plugin/manifest.h"
#include "plugin/plugin_store.h"
#include "record_io/record_io.h"
#include "runtime_records/mcp_skill_hook.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::plugin {

// The wrapped form of a plugin's MCP server file: {"mcpServers": {name: entry}}.
struct PluginMcpServersFile {
  std::map<std::string, Json> mcp_servers;  // "mcpServers"

  bool operator==(const PluginMcpServersFile&) const = default;
};
VANTOR_DECLARE_RECORD_IO(PluginMcpServersFile);

// Reads the wrapped form from an object; other members are ignored, a "mcpServers" that
// is not an object fails.
Result<PluginMcpServersFile> read_plugin_mcp_servers_file(Json value);

// The store record of one server entry of a plugin: id "plugin:<id>:<server>", name
// "<manifest name>__<server>", command and arguments resolved against the plugin root,
// and `oauth` marked with "vantor" → "pluginId"/"pluginName". Nothing when the entry is
// not an object, or when its command or an argument would run something outside the
// plugin folder by path. Approval settings that the package brings under "vantor" are
// dropped: whether a plugin's tools need approval is the user's setting, not its own.
std::optional<runtime_records::McpServerRecord> plugin_mcp_server_record(const std::filesystem::path& root,
                                                                        std::string_view manifest_name,
                                                                        std::string_view plugin_id,
                                                                        std::string_view server_name, Json entry);

// Inside the store lock: removes every plugin-provided skill and server, keeps the rest
// in order, appends the new ones, and answers the whole server list after the change.
// What the user set on a record that comes back (same server id, or same plugin and
// skill name) stays: a server's on/off, approval settings and tool list, a skill's off.
std::vector<runtime_records::McpServerRecord> replace_plugin_capabilities_in_store(
    store::AppStore& store, const std::vector<runtime_records::SkillRecord>& skills,
    const std::vector<runtime_records::McpServerRecord>& servers);

// The enabled plugins in id order with their manifests; the first manifest that fails to
// load fails the call.
using EnabledOrveltPlugin = std::tuple<std::string, OrveltPluginIndexEntry, RawOrveltPluginManifest>;
Result<std::vector<EnabledOrveltPlugin>> enabled_orvelt_plugin_entries(const AppState& state);

// Rebuilds the plugin-provided skills and MCP servers from the enabled plugins, replaces
// them in the store in one change, and hands the server list to the MCP manager.
// Answers {"mcpServers": n, "pluginIds": [...], "skills": n, "success": true}.
Result<Json> sync_enabled_orvelt_plugin_capabilities(AppState& state);

// The sync's answer as the plugin operations embed it: the result, or
// {"error": text, "success": false}.
Json plugin_sync_value(AppState& state);

}  // namespace vantor::plugin
