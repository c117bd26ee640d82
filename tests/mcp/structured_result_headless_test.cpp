// A tool that declares an output schema: its structured content reaches the user and the
// model when it keeps to the schema, and a result that breaks it is an error they both
// see, never passed on as a sound result.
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

TEST(McpStructuredResultHeadless, StructuredContentIsCheckedAgainstTheToolsOutputSchema) {
  testing::TempHome home;
  test_support::ScriptedModel model;
  const std::string key = "measure-badly";
  model.script(key, {{"mcp__counter__measure", {{"count", "many"}}}});
  test_support::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  Json added = test_support::invoke(
      child, 1, "mcp:add",
      Json{{"name", "counter"},
           {"command", "node"},
           {"args", {(test_support::mcp_fixtures_dir() / "stub_mcp_server.js").string(), "structured"}}});
  const Json server_id = added["server"]["id"];
  ASSERT_TRUE(server_id.is_string()) << added;

  const struct {
    Json count;
    std::string error;  // empty: the call succeeds
  } cases[] = {
      {3, ""},
      {"many", "MCP tool `measure` returned structured content that does not match its output schema "
               "(structuredContent.count: expected integer, got string)"},
      {"none", "MCP tool `measure` declares an output schema, but its result carries no structured content"},
  };
  int id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count.dump());
    Json called = test_support::invoke(child, ++id, "mcp:call",
                                       Json{{"serverId", server_id},
                                            {"method", "tools/call"},
                                            {"params", {{"name", "measure"}, {"arguments", {{"count", c.count}}}}}});
    if (c.error.empty()) {
      ASSERT_EQ(called["success"], true) << called;
      const Json result = called["response"]["result"];
      EXPECT_EQ(result["structuredContent"]["count"], 3);
      // A link to a resource is kept as the server gave it.
      EXPECT_EQ(result["content"][1], Json::parse(R"({"name":"counts","type":"resource_link","uri":"file:///counts.txt"})"));
    } else {
      EXPECT_EQ(called["success"], false) << called;
      EXPECT_NE(called.value("error", "").find(c.error), std::string::npos) << called;
    }
  }

  // The model that asked for the tool is told what was wrong with its result.
  const std::string session_id = test_support::invoke(child, 2, "chat:create-session", "counter").value("id", "");
  const std::vector<std::string> results = test_support::run_turn(child, model, 3, session_id, key);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("does not match its output schema"), std::string::npos) << results[0].substr(0, 600);
  EXPECT_EQ(results[0].find("\"success\":true"), std::string::npos) << results[0].substr(0, 600);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::mcp
