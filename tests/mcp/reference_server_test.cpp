#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/manager.h"
#include "mcp/mcp_test_support.h"

namespace vantor::mcp {
namespace {

// The published reference server, installed into the project by scripts/setup (tests
// never download anything).
TEST(McpReferenceServer, EverythingServerOverStdioListsAndEchoes) {
  const auto entry = test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" /
                     "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
  ASSERT_TRUE(std::filesystem::exists(entry))
      << "The MCP reference server is not installed at " << entry.string()
      << "; run scripts/setup to install it.";

  runtime::types::McpServerRecord record;
  record.id = "everything";
  record.name = "everything";
  record.enabled = true;
  record.transport = "stdio";
  record.command = "node";
  record.args = std::vector<std::string>{entry.string(), "stdio"};
  record.oauth = Json{{"vantor", {{"startupTimeoutMs", 30000}}}};

  McpManager manager;
  auto probe = manager.probe(record);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->message, "连接成功");
  EXPECT_GT(probe->session.tool_count, 0u);

  auto inventory = manager.list_all_tools({record});
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_FALSE((*inventory)->tools.empty());

  auto echoed = manager.invoke_with_timeout(
      record, "tools/call", Json{{"arguments", {{"message", "hello from vantor"}}}, {"name", "echo"}}, 10000);
  ASSERT_TRUE(echoed) << echoed.error();
  const Json& content = echoed->result["result"]["content"];
  ASSERT_TRUE(content.is_array() && !content.empty()) << echoed->result;
  EXPECT_NE(content[0]["text"].get<std::string>().find("hello from vantor"), std::string::npos);
}

}  // namespace
}  // namespace vantor::mcp
