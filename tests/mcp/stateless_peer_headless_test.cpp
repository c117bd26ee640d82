// A server of the stateless revision (2026-07-28), built on the pinned server SDK, is
// discovered, listed and called without a handshake, over HTTP and over stdio, through
// the channels the MCP panel uses and through a chat turn whose model asks for its tool.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "mcp/mcp_test_support.h"
#include "mcp/scripted_model.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;

fs::path peer_script() { return test_support::mcp_fixtures_dir() / "stateless_sdk_server.mjs"; }

bool sdk_installed() {
  return fs::exists(test_support::project_root_dir() / ".cache/mcp-servers/node_modules/@modelcontextprotocol/server");
}

// The peer over HTTP on `port`, once it says it listens; every request it gets is logged.
Result<platform::process::ChildProcess> start_http_peer(int port, const fs::path& log) {
  platform::process::ProcessOptions options;
  options.argv = {"sh", "-c", "exec node \"$0\" http \"$1\" 2>&1", peer_script().string(), std::to_string(port)};
  options.env = {{"MCP_PEER_LOG", log.string()}};
  auto server = platform::process::ChildProcess::spawn(options);
  if (!server) return fail(server.error());
  while (auto line = server->read_stdout_line(std::chrono::seconds(60))) {
    if (line->find("listening on port") != std::string::npos) return std::move(*server);
  }
  return fail("the stateless peer ended before listening");
}

std::vector<Json> log_lines(const fs::path& log) {
  std::vector<Json> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = parse_json(line)) lines.push_back(std::move(*parsed));
  }
  return lines;
}

// mcp:test, mcp:list-tools and mcp:call of the peer added as `added`; the revision is
// the stateless one by the test's own detail line.
void use_through_the_panel(testing::HeadlessChild& child, const Json& added) {
  const Json server_id = added["server"]["id"];
  Json tested = test_support::invoke(child, 11, "mcp:test", Json{{"serverId", server_id}});
  EXPECT_EQ(tested["success"], true) << tested;
  EXPECT_NE(dump_compact(tested).find("initialized stateless-peer (2026-07-28)"), std::string::npos) << tested;
  Json listed = test_support::invoke(child, 12, "mcp:list-tools", Json{{"serverId", server_id}});
  const Json tools = listed["response"]["result"]["tools"];
  ASSERT_EQ(tools.size(), 3u) << listed;
  EXPECT_EQ(tools[0]["name"], "echo");
  EXPECT_EQ(tools[0]["annotations"]["readOnlyHint"], true);
  Json called = test_support::invoke(child, 13, "mcp:call",
                       Json{{"serverId", server_id},
                            {"method", "tools/call"},
                            {"params", {{"name", "echo"}, {"arguments", {{"text", "héllo peer"}}}}}});
  EXPECT_EQ(called["success"], true) << called;
  EXPECT_EQ(called["response"]["result"]["content"][0]["text"], "héllo peer") << called;
  EXPECT_EQ(called["response"]["result"]["structuredContent"]["echoed"], "héllo peer") << called;
}

TEST(StatelessPeerHeadless, AnSdkServerOverHttpIsDiscoveredListedAndCalledWithoutAHandshake) {
  ASSERT_TRUE(sdk_installed()) << "run scripts/setup to install the MCP test servers";
  testing::TempHome home;
  const fs::path log = home.tmp() / "peer.log";
  const int port = test_support::free_loopback_port();
  auto peer = start_http_peer(port, log);
  ASSERT_TRUE(peer) << peer.error();

  test_support::ScriptedModel model;
  const std::string key = "ask-the-peer";
  model.script(key, {{"mcp__peer__echo", {{"text", "from the chat"}}}});
  test_support::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  Json added = test_support::invoke(child, 1, "mcp:add",
                      Json{{"name", "peer"},
                           {"transport", "streamable-http"},
                           {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                           {"startupTimeoutMs", 30000}});
  ASSERT_TRUE(added["server"].is_object()) << added;
  use_through_the_panel(child, added);

  const std::string session_id = test_support::invoke(child, 2, "chat:create-session", "peer").value("id", "");
  const std::vector<std::string> results = test_support::run_turn(child, model, 3, session_id, key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("from the chat"), std::string::npos) << results[0].substr(0, 600);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);

  // On the wire: discovery first, never the handshake, no session, and every request
  // naming the revision and its method (and the tool it calls) in its headers.
  const std::vector<Json> seen = log_lines(log);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0]["method"], "server/discover");
  int calls = 0;
  for (const Json& request : seen) {
    SCOPED_TRACE(request.dump());
    EXPECT_NE(request["method"], "initialize");
    EXPECT_NE(request["method"], "notifications/initialized");
    EXPECT_TRUE(request["session"].is_null());
    if (request["http"] != "POST") continue;
    EXPECT_EQ(request["version"], "2026-07-28");
    EXPECT_EQ(request["mcpMethod"], request["method"]);
    if (request["method"] == "tools/call") {
      ++calls;
      EXPECT_EQ(request["mcpName"], "echo");
    }
  }
  EXPECT_EQ(calls, 2);  // the panel's call and the chat's
}

TEST(StatelessPeerHeadless, AnSdkServerOverStdioIsDiscoveredAndCalledWithoutAHandshake) {
  ASSERT_TRUE(sdk_installed()) << "run scripts/setup to install the MCP test servers";
  testing::TempHome home;
  const fs::path sent = home.tmp() / "sent.log";
  testing::HeadlessChild child(home);
  // What the program writes to the server is copied on its way in.
  Json added = test_support::invoke(child, 1, "mcp:add",
                      Json{{"name", "peer"},
                           {"command", "sh"},
                           {"args", {"-c", "tee -a \"$0\" | exec node \"$1\" stdio", sent.string(),
                                     peer_script().string()}},
                           {"startupTimeoutMs", 30000}});
  ASSERT_TRUE(added["server"].is_object()) << added;
  use_through_the_panel(child, added);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);

  const std::vector<Json> lines = log_lines(sent);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["method"], "server/discover");
  for (const Json& line : lines) {
    SCOPED_TRACE(line.dump());
    EXPECT_NE(line.value("method", ""), "initialize");
    if (line.contains("id")) {
      EXPECT_EQ(line["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
    }
  }
}

}  // namespace
}  // namespace vantor::mcp
