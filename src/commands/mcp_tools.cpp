#include "commands/mcp_tools.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/mcp_hooks_diagnostics.h"
#include "commands/mcp_servers.h"
#include "commands/mcp_sessions.h"
#include "state/app_state.h"

namespace vantor::commands::mcp_tools {

namespace {

// Only the user decides which local programs may start: the agent and the local
// listener use the servers the user saved, never one carried in their payload.
constexpr const char* kStoredServersOnly =
    "only MCP servers saved by the user can be used here; name one by serverId";

bool is_user_call(const ChannelCall& call) {
  return call.caller == ChannelCaller::front_end || call.caller == ChannelCaller::internal;
}

bool carries_server(const Json& payload) { return payload.is_object() && payload.contains("server"); }

// Channels that change the stored list, and so which programs start at the next
// listing.
bool changes_servers(std::string_view channel) {
  return channel == "mcp:add" || channel == "mcp:save" || channel == "mcp:remove" || channel == "mcp:delete" ||
         channel == "mcp:enable" || channel == "mcp:disable" || channel == "mcp:import-local";
}

// Channels that connect the server their payload names.
bool connects_server(std::string_view channel) {
  return channel == "mcp:test" || channel == "mcp:call" || channel == "mcp:list-tools" ||
         channel == "mcp:list-resources" || channel == "mcp:list-resource-templates";
}

ChannelOutcome handle_mcp_channel(AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (!is_user_call(call)) {
    if (changes_servers(channel)) return ChannelOutcome::error(kNeedsTheUser);
    if (connects_server(channel) && carries_server(payload)) return ChannelOutcome::error(kStoredServersOnly);
  }

  if (channel == "mcp:list") return ChannelOutcome::from(mcp_list_value(state));
  if (channel == "mcp:get") return ChannelOutcome::from(mcp_get_value(state, payload));
  if (channel == "mcp:add") return ChannelOutcome::from(mcp_add_value(state, payload));
  if (channel == "mcp:save") return ChannelOutcome::from(mcp_save_value(state, payload));
  if (channel == "mcp:remove" || channel == "mcp:delete") return ChannelOutcome::from(mcp_remove_value(state, payload));
  if (channel == "mcp:enable") return ChannelOutcome::from(mcp_set_enabled_value(state, payload, true));
  if (channel == "mcp:disable") return ChannelOutcome::from(mcp_set_enabled_value(state, payload, false));
  if (channel == "mcp:import-local") return ChannelOutcome::from(mcp_import_local_value(state));
  if (channel == "mcp:discover-local") return ChannelOutcome::value(mcp_discover_local_value());
  if (channel == "mcp:sessions") return ChannelOutcome::from(mcp_sessions_value(state));
  if (channel == "mcp:disconnect-all") return ChannelOutcome::from(mcp_disconnect_all_value(state));
  if (channel == "mcp:list-tools") return ChannelOutcome::from(mcp_typed_list_value(state, payload, McpListKind::tools));
  if (channel == "mcp:list-resources") {
    return ChannelOutcome::from(mcp_typed_list_value(state, payload, McpListKind::resources));
  }
  if (channel == "mcp:list-resource-templates") {
    return ChannelOutcome::from(mcp_typed_list_value(state, payload, McpListKind::resource_templates));
  }
  if (channel == "mcp:oauth-status") {
    return ChannelOutcome::from(mcp_oauth_status_value(state, payload_string(payload, "serverId").value_or("")));
  }

  if (channel == "mcp:test" || channel == "mcp:disconnect" || channel == "mcp:call") {
    auto record = resolve_mcp_server_from_payload(state, payload);
    if (!record) return ChannelOutcome::error(std::move(record.error()));
    if (channel == "mcp:test") return ChannelOutcome::value(mcp_probe_value(state, *record));
    if (channel == "mcp:disconnect") return ChannelOutcome::from(mcp_disconnect_value(state, *record));
    const std::string method = payload_string(payload, "method").value_or("");
    Json params = payload_field(payload, "params").value_or(Json::object());
    const std::optional<std::string> session_id = payload_string(payload, "sessionId");
    if (!is_user_call(call)) {
      return ChannelOutcome::value(mcp_agent_call_value(state, *record, method, std::move(params), session_id));
    }
    return ChannelOutcome::value(mcp_call_value(state, *record, method, std::move(params), session_id));
  }
  return ChannelOutcome::not_mine();
}

ChannelOutcome handle_tools_channel(AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (channel == "tools:hooks:list") return ChannelOutcome::from(tool_hooks_list_value(state));
  if (channel == "tools:hooks:register") return ChannelOutcome::from(tool_hooks_register_value(state, payload));
  if (channel == "tools:hooks:remove") return ChannelOutcome::from(tool_hooks_remove_value(state, payload));
  if (channel == "tools:diagnostics:list") return ChannelOutcome::from(tool_diagnostics_list_value(state));
  if (channel == "tools:diagnostics:run-ai") {
    return ChannelOutcome::from(tool_diagnostics_run_value(state, payload, "ai"));
  }
  if (channel == "tools:diagnostics:run-direct") {
    return ChannelOutcome::from(tool_diagnostics_run_value(state, payload, "direct"));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace

ChannelOutcome handle_mcp_tools_channel(const shell::AppHandle&, AppState& state, const ChannelCall& call) {
  // Names are compared whole and case-sensitively; the prefix test only spares other
  // areas' names the comparisons.
  if (call.channel.starts_with("mcp:")) return handle_mcp_channel(state, call);
  if (call.channel.starts_with("tools:")) return handle_tools_channel(state, call);
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::mcp_tools
