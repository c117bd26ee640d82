#include "commands/mcp/mcp_servers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "persistence/saved_store_change.h"
#include "helpers/relative_paths.h"
#include "mcp/local_config.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/server_config.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"

namespace vantor::commands::mcp_tools {

namespace {

using runtime_records::McpServerRecord;
using ServerList = std::vector<McpServerRecord>;

bool matches_key(const McpServerRecord& record, std::string_view key) {
  return record.id == key || record.name == key;
}

std::string not_found_error(std::string_view key) { return fmt::format("MCP server `{}` not found", key); }

Json server_list_value(const ServerList& servers) {
  Json list = Json::array();
  for (const McpServerRecord& record : servers) list.push_back(record_io::to_value(record));
  return list;
}

Json session_value(const std::optional<mcp::McpSessionSnapshot>& snapshot) {
  return snapshot ? mcp::to_json(*snapshot) : Json(nullptr);
}

Result<std::optional<McpServerRecord>> find_stored_server(const AppState& state, std::string_view key) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<McpServerRecord> {
    auto found = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(),
                              [&](const McpServerRecord& record) { return matches_key(record, key); });
    if (found == store.mcp_servers.end()) return std::nullopt;
    return *found;
  });
}

// Changes the server list under the store lock and answers once the list is on disk: a
// save that fails puts the list back and answers the save's error, so the servers the
// manager connects to are only ever those the disk holds.
template <class Change>
auto saved_servers_change(AppState& state, Change&& change) {
  return persistence::saved_store_change<&store::AppStore::mcp_servers>(
      state, [&] { return persistence::with_store_mut(state, std::forward<Change>(change)); });
}

// Drops every record with the new record's id or name and appends it; the list after.
Result<ServerList> upsert_server(AppState& state, const McpServerRecord& record) {
  return saved_servers_change(state, [&](store::AppStore& store) {
    std::erase_if(store.mcp_servers, [&](const McpServerRecord& stored) {
      return stored.id == record.id || stored.name == record.name;
    });
    store.mcp_servers.push_back(record);
    return store.mcp_servers;
  });
}

// The `oauth` of an added server: the request's "oauth" object with the top-level
// settings written into its "vantor" object; the stored value when the request gives no
// settings at all.
std::optional<Json> add_settings(const McpAddRequest& request, const std::optional<McpServerRecord>& existing) {
  Json outer = request.oauth.value_or(Json::object());
  Json vantor = Json::object();
  if (auto inner = outer.find("vantor"); inner != outer.end() && inner->is_object()) vantor = *inner;
  auto put = [&](std::string_view key, const auto& value) {
    if (value) vantor[std::string(key)] = *value;
  };
  put("bearerTokenEnvVar", request.bearer_token_env_var);
  put("required", request.required);
  put("startupTimeoutMs", request.startup_timeout_ms);
  put("toolTimeoutMs", request.tool_timeout_ms);
  put("approvalMode", request.approval_mode);
  put("defaultToolsApprovalMode", request.default_tools_approval_mode);
  put("supportsParallelToolCalls", request.supports_parallel_tool_calls);
  put("elicitationPausesTimeout", request.elicitation_pauses_timeout);
  put("enabledTools", request.enabled_tools);
  put("disabledTools", request.disabled_tools);
  if (!vantor.empty()) {
    outer["vantor"] = std::move(vantor);
    return outer;
  }
  if (!outer.empty()) return outer;
  if (existing) return existing->oauth;
  return std::nullopt;
}

// Brings servers found in other tools' configuration files into the stored list without
// losing what the user set up here. A found server that matches a stored one (by id or
// name) takes over only the connection those files describe: its transport, command and
// address, and its arguments, environment and working folder where its entry names them
// (an entry without an environment says nothing about the token the user entered here).
// The stored id, the enabled switch and the settings the user chose in this application
// stay. Other found servers
// are appended in discovery order; a name found twice counts once, the first time.
// Returns how many stored records were added or changed.
std::size_t merge_imported_servers(ServerList& stored, const ServerList& candidates) {
  std::size_t changed = 0;
  std::vector<std::string> seen;
  for (const McpServerRecord& candidate : candidates) {
    if (std::find(seen.begin(), seen.end(), candidate.name) != seen.end()) continue;
    seen.push_back(candidate.name);
    auto match = std::find_if(stored.begin(), stored.end(), [&](const McpServerRecord& record) {
      return record.id == candidate.id || record.name == candidate.name;
    });
    if (match == stored.end()) {
      stored.push_back(candidate);
      ++changed;
      continue;
    }
    McpServerRecord updated = *match;
    updated.transport = candidate.transport;
    updated.command = candidate.command;
    if (candidate.args) updated.args = candidate.args;
    if (candidate.env) updated.env = candidate.env;
    if (candidate.cwd) updated.cwd = candidate.cwd;
    updated.url = candidate.url;
    if (!updated.oauth) updated.oauth = candidate.oauth;
    if (updated != *match) {
      *match = std::move(updated);
      ++changed;
    }
  }
  return changed;
}

}  // namespace

Result<std::string> mcp_target_name(const McpTargetRequest& request) {
  for (const std::optional<std::string>* key : {&request.server_id, &request.id, &request.name}) {
    if (*key) return **key;
  }
  return fail("缺少 serverId 或 name");
}

Result<McpServerRecord> resolve_mcp_server(const AppState& state, const McpServerReference& reference) {
  if (reference.server) return record_io::from_value<McpServerRecord>(*reference.server);
  if (!reference.key) return fail("缺少 server 或 serverId");
  auto found = find_stored_server(state, *reference.key);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(not_found_error(*reference.key));
  return std::move(**found);
}

Result<Json> mcp_list_value(AppState& state) {
  // Plugins that bring MCP servers would be registered here before the listing; this
  // build installs no plugins, so the stored list is the whole configuration.
  auto servers = persistence::with_store(state, [](const store::AppStore& store) { return store.mcp_servers; });
  if (!servers) return fail(std::move(servers.error()));
  auto sessions = mcp::manager(state).sessions();
  if (!sessions) return fail(std::move(sessions.error()));

  Json items = Json::array();
  Json effective = Json::array();
  for (const McpServerRecord& record : *servers) {
    items.push_back(Json{{"server", record_io::to_value(record)},
                         {"session", session_value(mcp::manager(state).session_for_server(record))}});
    effective.push_back(mcp::to_json(mcp::effective_server_config(record)));
  }
  Json session_list = Json::array();
  for (const mcp::McpSessionSnapshot& snapshot : *sessions) session_list.push_back(mcp::to_json(snapshot));
  return Json{{"effectiveServers", std::move(effective)},
              {"items", std::move(items)},
              {"servers", server_list_value(*servers)},
              {"sessions", std::move(session_list)},
              {"success", true}};
}

Result<Json> mcp_get_value(AppState& state, const McpTargetRequest& request) {
  auto key = mcp_target_name(request);
  if (!key) return fail(std::move(key.error()));
  auto found = find_stored_server(state, *key);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(not_found_error(*key));
  const McpServerRecord& record = **found;
  auto environment = mcp::mcp_stdio_effective_environment_metadata(record);
  return Json{{"effectiveEnvironment", environment ? std::move(*environment) : Json(nullptr)},
              {"effectiveServer", mcp::to_json(mcp::effective_server_config(record))},
              {"server", record_io::to_value(record)},
              {"session", session_value(mcp::manager(state).session_for_server(record))},
              {"success", true}};
}

Result<Json> mcp_add_value(AppState& state, const McpAddRequest& request) {
  std::optional<std::string> name = request.name;
  if (!name) name = request.server_id ? request.server_id : request.id;
  if (!name) return fail("mcp add requires name");
  if (!mcp::is_valid_mcp_server_name(*name)) {
    return fail(std::string(mcp::kInvalidMcpServerName));
  }
  auto existing = find_stored_server(state, *name);
  if (!existing) return fail(std::move(existing.error()));

  if (request.url && request.command) return fail("mcp add accepts either url or command, not both");
  if (!request.url && !request.command) return fail("mcp add requires either url or command");

  McpServerRecord record;
  if (*existing) {
    record.id = (*existing)->id;
  } else if (request.server_id || request.id) {
    record.id = request.server_id ? *request.server_id : *request.id;
  } else {
    record.id = "mcp-" + helpers::slug_from_relative_path(*name);
  }
  record.name = *name;
  record.enabled = request.enabled.value_or(*existing ? (*existing)->enabled : true);

  if (request.url) {
    record.transport = request.transport.value_or("streamable-http");
    if (record.transport != "sse" && record.transport != "streamable-http") {
      return fail("url MCP servers must use streamable-http or sse transport");
    }
    record.url = request.url;
  } else {
    record.transport = request.transport.value_or("stdio");
    if (record.transport != "stdio") return fail("command MCP servers must use stdio transport");
    record.command = request.command;
  }

  if (request.args) {
    record.args = request.args;
  } else if (*existing) {
    record.args = (*existing)->args;
  }
  if (request.env) {
    record.env = request.env;
  } else if (*existing) {
    record.env = (*existing)->env;
  }
  if (request.cwd) {
    record.cwd = request.cwd;
  } else if (*existing) {
    record.cwd = (*existing)->cwd;
  }
  record.oauth = add_settings(request, *existing);

  auto servers = upsert_server(state, record);
  if (!servers) return fail(std::move(servers.error()));
  mcp::manager(state).sync_servers(*servers);
  return Json{{"mode", *existing ? "update" : "add"},
              {"server", record_io::to_value(record)},
              {"servers", server_list_value(*servers)},
              {"success", true}};
}

Result<Json> mcp_save_value(AppState& state, const McpSaveRequest& request) {
  if (request.server) {
    auto record = record_io::from_value<McpServerRecord>(*request.server);
    if (!record) return fail(std::move(record.error()));
    auto servers = upsert_server(state, *record);
    if (!servers) return fail(std::move(servers.error()));
    mcp::manager(state).sync_servers(*servers);
    return Json{{"mode", "upsert"},
                {"server", record_io::to_value(*record)},
                {"servers", server_list_value(*servers)},
                {"success", true}};
  }

  ServerList list;
  for (const Json& element : request.servers.value_or(std::vector<Json>{})) {
    if (auto record = record_io::from_value<McpServerRecord>(element)) list.push_back(std::move(*record));
  }
  auto saved = saved_servers_change(state, [&](store::AppStore& store) { store.mcp_servers = list; });
  if (!saved) return fail(std::move(saved.error()));
  mcp::manager(state).sync_servers(list);
  return Json{{"servers", server_list_value(list)}, {"success", true}};
}

Result<Json> mcp_remove_value(AppState& state, const McpTargetRequest& request) {
  auto key = mcp_target_name(request);
  if (!key) return fail(std::move(key.error()));
  std::optional<McpServerRecord> removed;
  auto servers = saved_servers_change(state, [&](store::AppStore& store) {
    auto first = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(),
                              [&](const McpServerRecord& record) { return matches_key(record, *key); });
    if (first != store.mcp_servers.end()) {
      removed = *first;
      std::erase_if(store.mcp_servers, [&](const McpServerRecord& record) { return matches_key(record, *key); });
    }
    return store.mcp_servers;
  });
  if (!servers) return fail(std::move(servers.error()));
  mcp::manager(state).sync_servers(*servers);
  const bool disconnected = removed && mcp::manager(state).disconnect_server(*removed);
  return Json{{"disconnected", disconnected},
              {"removed", removed.has_value()},
              {"server", removed ? record_io::to_value(*removed) : Json(nullptr)},
              {"servers", server_list_value(*servers)},
              {"success", true}};
}

Result<Json> mcp_set_enabled_value(AppState& state, const McpTargetRequest& request, bool enabled) {
  auto key = mcp_target_name(request);
  if (!key) return fail(std::move(key.error()));
  McpServerRecord updated;
  auto servers = saved_servers_change(state, [&](store::AppStore& store) -> Result<ServerList> {
    auto first = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(),
                              [&](const McpServerRecord& record) { return matches_key(record, *key); });
    if (first == store.mcp_servers.end()) return fail(not_found_error(*key));
    first->enabled = enabled;
    updated = *first;
    return store.mcp_servers;
  });
  if (!servers) return fail(std::move(servers.error()));
  mcp::manager(state).sync_servers(*servers);
  const bool disconnected = !enabled && mcp::manager(state).disconnect_server(updated);
  return Json{{"disconnected", disconnected},
              {"enabled", enabled},
              {"server", record_io::to_value(updated)},
              {"servers", server_list_value(*servers)},
              {"success", true}};
}

Result<Json> mcp_import_local_value(AppState& state) {
  Json sources = Json::array();
  ServerList candidates;
  for (auto& [path, records] : mcp::discover_local_mcp_configs()) {
    sources.push_back(path);
    for (McpServerRecord& record : records) candidates.push_back(std::move(record));
  }
  std::size_t imported = 0;
  auto servers = saved_servers_change(state, [&](store::AppStore& store) {
    imported = merge_imported_servers(store.mcp_servers, candidates);
    return store.mcp_servers;
  });
  if (!servers) return fail(std::move(servers.error()));
  mcp::manager(state).sync_servers(*servers);
  return Json{{"imported", imported},
              {"servers", server_list_value(*servers)},
              {"sources", std::move(sources)},
              {"success", true},
              {"total", candidates.size()}};
}

Json mcp_discover_local_value() {
  Json items = Json::array();
  for (const auto& [path, records] : mcp::discover_local_mcp_configs()) {
    items.push_back(Json{{"count", records.size()}, {"servers", server_list_value(records)}, {"sourcePath", path}});
  }
  return Json{{"items", std::move(items)}, {"success", true}};
}

}  // namespace vantor::commands::mcp_tools
