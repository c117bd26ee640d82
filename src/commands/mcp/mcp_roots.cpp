#include "commands/mcp/mcp_roots.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/mcp/mcp_requests.h"
#include "persistence/saved_store_change.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/roots.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::mcp_tools {
namespace {

namespace fs = std::filesystem;
using runtime_records::McpServerRecord;

// The workspace's own path with its links followed, the base every chosen folder is
// shown against.
Result<fs::path> real_workspace(AppState& state) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(std::move(workspace.error()));
  std::error_code error;
  fs::path real = fs::canonical(*workspace, error);
  if (error) return fail(fmt::format("the workspace folder cannot be read: {}", error.message()));
  return real;
}

std::string relative_to(const fs::path& path, const fs::path& workspace) {
  const fs::path relative = path.lexically_relative(workspace);
  return relative == "." ? std::string() : relative.generic_string();
}

Result<McpServerRecord> stored_server(AppState& state, const std::string& server_id) {
  auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<McpServerRecord> {
    auto match = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(),
                              [&](const McpServerRecord& record) { return record.id == server_id; });
    if (match == store.mcp_servers.end()) return std::nullopt;
    return *match;
  });
  if (!found) return fail(std::move(found.error()));
  if (!*found) return fail(fmt::format("MCP server `{}` not found", server_id));
  return std::move(**found);
}

Result<Json> roots_value(AppState& state, const std::string& server_id) {
  auto record = stored_server(state, server_id);
  if (!record) return fail(std::move(record.error()));
  auto workspace = real_workspace(state);
  if (!workspace) return fail(std::move(workspace.error()));
  Json folders = Json::array();
  for (const std::string& folder : mcp::mcp_root_folders(*record)) {
    auto real = mcp::workspace_root_folder(*workspace, folder);
    folders.push_back(Json{{"inside", real.has_value()},
                           {"path", folder},
                           {"relative", real ? relative_to(*real, *workspace) : std::string()}});
  }
  Json choices = Json::array({Json{{"path", workspace->string()}, {"relative", ""}}});
  std::vector<fs::path> inside;
  std::error_code error;
  for (fs::directory_iterator it(*workspace, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    // A link is offered only where it stays inside; its real folder is what is shown.
    auto real = mcp::workspace_root_folder(*workspace, it->path().string());
    if (real && *real != *workspace) inside.push_back(*real);
  }
  std::sort(inside.begin(), inside.end());
  inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
  for (const fs::path& folder : inside) {
    choices.push_back(Json{{"path", folder.string()}, {"relative", relative_to(folder, *workspace)}});
  }
  return Json{{"choices", std::move(choices)},
              {"folders", std::move(folders)},
              {"serverId", server_id},
              {"success", true},
              {"workspace", workspace->string()}};
}

Result<Json> set_roots_value(AppState& state, const std::string& server_id, const std::vector<std::string>& requested) {
  auto workspace = real_workspace(state);
  if (!workspace) return fail(std::move(workspace.error()));
  std::vector<std::string> folders;
  for (const std::string& entry : requested) {
    auto real = mcp::workspace_root_folder(*workspace, entry);
    if (!real) return fail(std::move(real.error()));
    if (std::find(folders.begin(), folders.end(), real->string()) == folders.end()) folders.push_back(real->string());
  }

  McpServerRecord before;
  McpServerRecord after;
  auto servers = persistence::saved_store_change<&store::AppStore::mcp_servers>(state, [&] {
    return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<std::vector<McpServerRecord>> {
      auto match = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(),
                                [&](const McpServerRecord& record) { return record.id == server_id; });
      if (match == store.mcp_servers.end()) return fail(fmt::format("MCP server `{}` not found", server_id));
      before = *match;
      mcp::set_mcp_root_folders(*match, folders);
      after = *match;
      return store.mcp_servers;
    });
  });
  if (!servers) return fail(std::move(servers.error()));
  // A session whose handshake said nothing of roots, or said there were some when now
  // there are none, no longer matches the record and is dropped here; one that keeps
  // its roots hears of the change.
  mcp::manager(state).sync_servers(*servers);
  const bool notified = mcp::mcp_declares_roots(before) && mcp::mcp_declares_roots(after) &&
                        mcp::manager(state).notify_roots_changed(after);
  return Json{{"folders", folders}, {"notified", notified}, {"serverId", server_id}, {"success", true}};
}

}  // namespace

ChannelOutcome handle_mcp_roots_channel(AppState& state, const ChannelCall& call) {
  if (call.channel != "mcp:roots" && call.channel != "mcp:set-roots") return ChannelOutcome::not_mine();
  if (call.channel == "mcp:roots") {
    auto request = read_mcp_request<McpRootsRequest>(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    if (!request->server_id) return ChannelOutcome::error("缺少 serverId");
    return ChannelOutcome::from(roots_value(state, *request->server_id));
  }
  auto request = read_mcp_request<McpSetRootsRequest>(call.payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  if (!request->server_id) return ChannelOutcome::error("缺少 serverId");
  return ChannelOutcome::from(set_roots_value(state, *request->server_id, request->folders));
}

}  // namespace vantor::commands::mcp_tools
