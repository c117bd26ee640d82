#include "mcp/manager.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace vantor::mcp {
namespace {

constexpr auto kInventoryCacheLifetime = std::chrono::seconds(30);

// Two listings share a cache entry only when their enabled servers are the same
// records in the same order: any change of a record misses the cache.
bool same_enabled_mcp_servers(const std::vector<runtime::types::McpServerRecord>& enabled,
                              const std::vector<runtime::types::McpServerRecord>& servers) {
  std::size_t next = 0;
  for (const auto& server : servers) {
    if (!server.enabled) continue;
    if (next == enabled.size() || !(enabled[next] == server)) return false;
    ++next;
  }
  return next == enabled.size();
}

std::vector<runtime::types::McpServerRecord> enabled_mcp_servers(
    const std::vector<runtime::types::McpServerRecord>& servers) {
  std::vector<runtime::types::McpServerRecord> enabled;
  std::ranges::copy_if(servers, std::back_inserter(enabled),
                       [](const auto& server) { return server.enabled; });
  return enabled;
}

}  // namespace

Result<std::shared_ptr<const McpToolInventorySnapshot>> McpManager::list_all_tools(
    const std::vector<runtime::types::McpServerRecord>& servers) {
  {
    std::lock_guard lock(mutex_);
    if (inventory_cache_ && same_enabled_mcp_servers(inventory_cache_->enabled_servers, servers) &&
        std::chrono::steady_clock::now() - inventory_cache_->stored_at <= kInventoryCacheLifetime) {
      return inventory_cache_->snapshot;
    }
  }
  auto enabled = enabled_mcp_servers(servers);
  if (enabled.empty()) {
    auto empty = std::make_shared<McpToolInventorySnapshot>();
    empty->fingerprint = mcp_tools_fingerprint(empty->tools);
    std::lock_guard lock(mutex_);
    inventory_cache_ = InventoryCacheEntry{{}, empty, std::chrono::steady_clock::now()};
    return empty;
  }
  std::string errors;
  for (const auto& server : enabled) {
    if (!errors.empty()) errors += "; ";
    errors += server.name;
    errors += ": ";
    errors += kMcpClientNotAvailable;
  }
  return fail(std::move(errors));
}

void McpManager::cache_tool_inventory(const std::vector<runtime::types::McpServerRecord>& servers,
                                      McpToolInventorySnapshot snapshot) {
  auto shared = std::make_shared<const McpToolInventorySnapshot>(std::move(snapshot));
  auto enabled = enabled_mcp_servers(servers);
  std::lock_guard lock(mutex_);
  inventory_cache_ =
      InventoryCacheEntry{std::move(enabled), std::move(shared), std::chrono::steady_clock::now()};
}

void McpManager::clear_tool_inventory_cache() {
  std::lock_guard lock(mutex_);
  inventory_cache_.reset();
}

}  // namespace vantor::mcp
