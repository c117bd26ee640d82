#include "mcp/manager.h"

#include <nlohmann/json.hpp>

namespace vantor::mcp {
namespace {

constexpr auto kInventoryCacheLifetime = std::chrono::seconds(30);

std::vector<const runtime::types::McpServerRecord*> enabled_mcp_servers(
    const std::vector<runtime::types::McpServerRecord>& servers) {
  std::vector<const runtime::types::McpServerRecord*> enabled;
  for (const auto& server : servers) {
    if (server.enabled) enabled.push_back(&server);
  }
  return enabled;
}

// Two listings share a cache entry only when their enabled servers are the same
// records in the same order: any change of a record gives another key.
std::string mcp_servers_key(const std::vector<const runtime::types::McpServerRecord*>& servers) {
  Json records = Json::array();
  for (const auto* server : servers) records.push_back(runtime::types::write_record_value(*server));
  return dump_compact(records);
}

}  // namespace

Result<McpToolInventorySnapshot> McpManager::list_all_tools(
    const std::vector<runtime::types::McpServerRecord>& servers) {
  const auto enabled = enabled_mcp_servers(servers);
  std::string key = mcp_servers_key(enabled);
  {
    std::lock_guard lock(mutex_);
    if (inventory_cache_ && inventory_cache_->servers_key == key &&
        std::chrono::steady_clock::now() - inventory_cache_->stored_at <= kInventoryCacheLifetime) {
      return inventory_cache_->snapshot;
    }
  }
  if (enabled.empty()) {
    McpToolInventorySnapshot empty;
    empty.fingerprint = mcp_tools_fingerprint(empty.tools);
    std::lock_guard lock(mutex_);
    inventory_cache_ = InventoryCacheEntry{std::move(key), empty, std::chrono::steady_clock::now()};
    return empty;
  }
  std::string errors;
  for (const auto* server : enabled) {
    if (!errors.empty()) errors += "; ";
    errors += server->name;
    errors += ": ";
    errors += kMcpClientNotAvailable;
  }
  return fail(std::move(errors));
}

void McpManager::cache_tool_inventory(const std::vector<runtime::types::McpServerRecord>& servers,
                                      McpToolInventorySnapshot snapshot) {
  std::string key = mcp_servers_key(enabled_mcp_servers(servers));
  std::lock_guard lock(mutex_);
  inventory_cache_ =
      InventoryCacheEntry{std::move(key), std::move(snapshot), std::chrono::steady_clock::now()};
}

void McpManager::clear_tool_inventory_cache() {
  std::lock_guard lock(mutex_);
  inventory_cache_.reset();
}

}  // namespace vantor::mcp
