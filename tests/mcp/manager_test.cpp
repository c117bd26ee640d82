#include "mcp/manager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::mcp {
namespace {

runtime::types::McpServerRecord manager_test_server(std::string id, bool enabled) {
  runtime::types::McpServerRecord server;
  server.name = id + " server";
  server.id = std::move(id);
  server.enabled = enabled;
  server.transport = "stdio";
  return server;
}

McpToolInventorySnapshot manager_test_inventory(const std::string& server) {
  McpToolInfo tool;
  tool.server_id = server;
  tool.raw_tool_name = "echo";
  tool.name = "mcp__" + server + "__echo";
  McpToolInventorySnapshot snapshot;
  snapshot.tools = {tool};
  snapshot.fingerprint = mcp_tools_fingerprint(snapshot.tools);
  return snapshot;
}

TEST(McpManager, ListingWithoutAClientFailsForEachEnabledServer) {
  McpManager manager;
  auto none = manager.list_all_tools({manager_test_server("off", false)});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE((*none)->tools.empty());
  EXPECT_EQ((*none)->fingerprint, mcp_tools_fingerprint({}));

  auto failed = manager.list_all_tools(
      {manager_test_server("a", true), manager_test_server("off", false), manager_test_server("b", true)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "a server: MCP client is not available; b server: MCP client is not available");
}

TEST(McpManager, TheCacheAnswersOnlyTheSameEnabledServers) {
  McpManager manager;
  const std::vector servers = {manager_test_server("a", true), manager_test_server("off", false)};
  manager.cache_tool_inventory(servers, manager_test_inventory("a"));

  // Disabled records do not take part in the key.
  auto cached = manager.list_all_tools({manager_test_server("a", true)});
  ASSERT_TRUE(cached) << cached.error();
  ASSERT_EQ((*cached)->tools.size(), 1u);
  EXPECT_EQ((*cached)->tools[0].name, "mcp__a__echo");

  auto changed = servers;
  changed[0].command = "node";
  EXPECT_FALSE(manager.list_all_tools(changed));

  manager.clear_tool_inventory_cache();
  EXPECT_FALSE(manager.list_all_tools(servers));
}

}  // namespace
}  // namespace vantor::mcp
