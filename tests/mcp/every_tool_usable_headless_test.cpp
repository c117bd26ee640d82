// Every enabled tool of an MCP server is usable in chat, however many there are: driven
// through `vantor --headless` with the reference server's 13 tools and a loopback model
// that asks for them.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "mcp/mcp_test_support.h"
#include "mcp/scripted_model.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;
using test_support::everything_server_entry;
namespace scripted = test_support;

// The reference server added with every tool enabled but the one that asks the user
// for a form (offered since the client can show one), in a fresh session.
struct ChatWithEverything {
  explicit ChatWithEverything(scripted::ScriptedModel& model) {
    scripted::seed_home(home, model.endpoint());
    child = std::make_unique<testing::HeadlessChild>(home);
    Json added = scripted::invoke(*child, 1, "mcp:add",
                        Json{{"name", "everything"},
                             {"command", "node"},
                             {"args", {everything_server_entry().string(), "stdio"}},
                             {"disabledTools", {"trigger-elicitation-request"}},
                             {"startupTimeoutMs", 30000}});
    EXPECT_EQ(added["server"]["id"], "mcp-everything") << added;
    session_id = scripted::invoke(*child, 2, "chat:create-session", "mcp").value("id", "");
  }
  testing::TempHome home;
  std::unique_ptr<testing::HeadlessChild> child;
  std::string session_id;
};

std::vector<std::string> mcp_tool_names(const std::vector<std::string>& offered) {
  std::vector<std::string> names;
  for (const std::string& name : offered) {
    if (name.starts_with("mcp__everything__")) names.push_back(name);
  }
  return names;
}

TEST(EveryMcpToolUsableHeadless, AServerOfThirteenToolsIsOfferedWholeAndItsThirteenthToolRuns) {
  ASSERT_TRUE(fs::exists(everything_server_entry())) << "run scripts/setup to install the MCP reference servers";
  scripted::ScriptedModel model;
  const std::string key = "call-the-thirteenth";
  // The last of the 13 in name order.
  const std::string thirteenth = "mcp__everything__trigger_long_running_operation";
  model.script(key, {{thirteenth, {{"duration", 1}, {"steps", 1}}}});
  ChatWithEverything chat(model);

  const std::vector<std::string> results = scripted::run_turn(*chat.child, model, 3, chat.session_id, key);
  const std::vector<std::string> offered = mcp_tool_names(model.offered(key));
  EXPECT_EQ(offered.size(), 13u) << Json(model.offered(key)).dump();
  EXPECT_EQ(offered.empty() ? "" : offered.back(), thirteenth);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("Long running operation completed. Duration: 1 seconds, Steps: 1."), std::string::npos)
      << results[0].substr(0, 600);
  EXPECT_EQ(results[0].find("TOOL_DEFERRED"), std::string::npos) << results[0].substr(0, 600);
  EXPECT_EQ(chat.child->finish(std::chrono::seconds(30)), 0);
}

// With fewer tools offered than the server has, the others are found by tool search,
// which gives what a call needs, and run in the same turn.
TEST(EveryMcpToolUsableHeadless, AToolBeyondTheBudgetIsFoundByToolSearchAndRunsInTheSameTurn) {
  ASSERT_TRUE(fs::exists(everything_server_entry())) << "run scripts/setup to install the MCP reference servers";
  scripted::ScriptedModel model;
  const std::string key = "search-then-call";
  model.script(key, {{"tool_search", {{"query", "sum"}}}, {"mcp__everything__get_sum", {{"a", 2}, {"b", 3}}}});
  ChatWithEverything chat(model);
  scripted::invoke(*chat.child, 3, "chat:update-session-metadata",
         Json{{"sessionId", chat.session_id}, {"metadata", {{"maxDirectMcpTools", 5}}}});

  const std::vector<std::string> results = scripted::run_turn(*chat.child, model, 4, chat.session_id, key);
  const std::vector<std::string> offered = mcp_tool_names(model.offered(key));
  EXPECT_EQ(offered.size(), 5u) << Json(offered).dump();
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "mcp__everything__get_sum"), offered.end());
  ASSERT_EQ(results.size(), 2u);

  const Json answer = parse_json(results[0]).value_or(Json::object());
  const Json hits = answer.value("data", Json::object()).value("mcpTools", Json::array());
  auto sum = std::find_if(hits.begin(), hits.end(),
                          [](const Json& hit) { return hit.value("name", "") == "mcp__everything__get_sum"; });
  ASSERT_NE(sum, hits.end()) << results[0].substr(0, 1200);
  EXPECT_EQ((*sum)["availableThisTurn"], true);
  EXPECT_TRUE((*sum)["inputSchema"]["properties"].contains("a")) << sum->dump();

  EXPECT_NE(results[1].find("The sum of 2 and 3 is 5"), std::string::npos) << results[1].substr(0, 600);
  EXPECT_EQ(results[1].find("TOOL_DEFERRED"), std::string::npos) << results[1].substr(0, 600);
  EXPECT_EQ(chat.child->finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::mcp
