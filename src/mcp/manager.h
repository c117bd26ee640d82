// src/mcp/manager.h
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mcp/tool_info.h"
#include "runtime/types/mcp_skill_hook.h"

namespace vantor::mcp {

// What every attempt to reach an MCP server answers until the process has an MCP client.
inline constexpr std::string_view kMcpClientNotAvailable = "MCP client is not available";

// The one MCP session manager of the process, created empty with the application
// state and living until exit. It locks internally, so the application state holds it
// without a lock of its own. It has no live sessions yet: no server can be connected,
// so only the tool inventory cache works.
class McpManager {
 public:
  McpManager() = default;
  McpManager(const McpManager&) = delete;
  McpManager& operator=(const McpManager&) = delete;

  // The tool inventory of the enabled servers among `servers` (the stored list). A
  // cached inventory of the same enabled servers (equal records in the same order), at
  // most 30 seconds old, is returned; inventories are never changed once made, so the
  // caller shares the cached one instead of copying every tool schema. Otherwise each
  // enabled server would be asked: with none, the result is the empty inventory
  // (cached); with any, each fails with "{name}: MCP client is not available" and the
  // error is those texts joined by "; ", the cache left as it was.
  Result<std::shared_ptr<const McpToolInventorySnapshot>> list_all_tools(
      const std::vector<runtime::types::McpServerRecord>& servers);

  // Keeps `snapshot` as the inventory of the enabled servers among `servers`, stamped
  // now, replacing any cached one; what a successful listing stores.
  void cache_tool_inventory(const std::vector<runtime::types::McpServerRecord>& servers,
                            McpToolInventorySnapshot snapshot);

  // Drops the cached inventory.
  void clear_tool_inventory_cache();

 private:
  struct InventoryCacheEntry {
    std::vector<runtime::types::McpServerRecord> enabled_servers;
    std::shared_ptr<const McpToolInventorySnapshot> snapshot;
    std::chrono::steady_clock::time_point stored_at;
  };

  mutable std::mutex mutex_;
  std::optional<InventoryCacheEntry> inventory_cache_;
};

}  // namespace vantor::mcp
