// What a chat turn's model is sent for an MCP tool call: the tool's own content, not the
// server's handshake, capabilities or session (which the MCP panel shows instead).
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "mcp/mcp_test_support.h"
#include "mcp/scripted_model.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

TEST(McpLeanToolResultHeadless, TheModelGetsTheToolsContentWithoutTheHandshake) {
  testing::TempHome home;
  test_support::ScriptedModel model;
  const std::string key = "echo-once";
  model.script(key, {{"mcp__notes__echo", {{"text", "a one-word echo"}}}});
  test_support::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  const Json added = test_support::invoke(
      child, 1, "mcp:add",
      Json{{"name", "notes"},
           {"command", "node"},
           {"args", {(test_support::mcp_fixtures_dir() / "stub_mcp_server.js").string(), "structured"}}});
  ASSERT_TRUE(added["server"]["id"].is_string()) << added;

  const std::string session_id = test_support::invoke(child, 2, "chat:create-session", "notes").value("id", "");
  const std::vector<std::string> results = test_support::run_turn(child, model, 3, session_id, key);
  ASSERT_EQ(results.size(), 1u);
  const std::string& sent = results[0];
  EXPECT_NE(sent.find("a one-word echo"), std::string::npos) << sent.substr(0, 600);
  // The handshake and what the server offers (its other tools among them) stay out.
  for (const char* handshake : {"protocolVersion", "serverInfo", "stub-server", "initializeResponse",
                                "toolsResponse", "Remove-File", "connectionStrategy", "callCount"}) {
    EXPECT_EQ(sent.find(handshake), std::string::npos) << handshake << " in " << sent.substr(0, 600);
  }
  EXPECT_LT(sent.size(), 1000u) << sent.substr(0, 600);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::mcp
