// src/mcp/manager.h
#pragma once

#include <mutex>

namespace vantor::mcp {

// The one MCP session manager of the process, created empty with the application
// state and living until exit. It locks internally, so the application state holds it
// without a lock of its own. It starts with no servers, no live sessions and no cached
// tool inventory; the session map and the inventory cache arrive with the MCP client.
class McpManager {
 public:
  McpManager() = default;
  McpManager(const McpManager&) = delete;
  McpManager& operator=(const McpManager&) = delete;

 private:
  mutable std::mutex mutex_;
};

}  // namespace vantor::mcp
