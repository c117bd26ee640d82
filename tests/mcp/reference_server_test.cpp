#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"

#include "mcp/manager.h"
#include "mcp/mcp_test_support.h"

namespace vantor::mcp {
namespace {

using test_support::accepts_connections;
using test_support::everything_server_entry;
using test_support::free_loopback_port;

// The published reference server, installed into the project by scripts/setup (tests
// never download anything).
TEST(McpReferenceServer, EverythingServerOverStdioListsAndEchoes) {
  const auto entry = everything_server_entry();
  ASSERT_TRUE(std::filesystem::exists(entry))
      << "The MCP reference server is not installed at " << entry.string()
      << "; run scripts/setup to install it.";

  runtime_records::McpServerRecord record;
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

// Over streamable HTTP the server issues a session id at "initialize" and refuses later
// calls without it.
TEST(McpReferenceServer, EverythingServerOverStreamableHttpKeepsItsSession) {
  const auto entry = everything_server_entry();
  ASSERT_TRUE(std::filesystem::exists(entry))
      << "The MCP reference server is not installed at " << entry.string()
      << "; run scripts/setup to install it.";
  const int port = free_loopback_port();
  platform::process::ProcessOptions options;
  options.argv = {"node", entry.string(), "streamableHttp"};
  options.env = {{"PORT", std::to_string(port)}};
  auto server = platform::process::ChildProcess::spawn(options);
  ASSERT_TRUE(server) << server.error();
  for (int i = 0; i < 200 && !accepts_connections(port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(accepts_connections(port)) << "the reference server did not listen on port " << port;

  runtime_records::McpServerRecord record;
  record.id = "everything-http";
  record.name = "everything over HTTP";
  record.enabled = true;
  record.transport = "streamable-http";
  record.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  McpManager manager;
  auto probe = manager.probe(record);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_GT(probe->session.tool_count, 0u) << dump_compact(to_json(probe->capabilities));
  auto echoed = manager.invoke_with_timeout(
      record, "tools/call", Json{{"arguments", {{"message", "over http"}}}, {"name", "echo"}}, 10000);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_NE(dump_compact(echoed->result).find("over http"), std::string::npos) << echoed->result;
}

}  // namespace
}  // namespace vantor::mcp
