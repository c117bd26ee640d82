#include "tools/tool_plan_snapshot.h"

#include <gtest/gtest.h>

#include "plan_test_support.h"

namespace vantor::tools {
namespace {

TEST(ToolPlanSnapshot, BareModeWithoutSessionOrInventory) {
  const store::AppStore store;
  const Json snapshot = tool_plan_snapshot_for_session(store, "team", std::nullopt);
  const ToolRegistryPlan plan = test::plan_for("team", Json());
  EXPECT_EQ(snapshot.dump(),
            Json({{"deferredActionCount", 34},
                  {"deferredActionNamespaces", plan.deferred_action_namespaces},
                  {"directAppCliActions", test::direct_names(plan)},
                  {"fingerprint", plan.fingerprint},
                  {"internalTools", {"shell", "resource", "workflow"}},
                  {"mcp",
                   {{"deferredToolCount", 0},
                    {"directTools", Json::array()},
                    {"exposureMode", ""},
                    {"inventoryFingerprint", nullptr},
                    {"namespaces", Json::array()},
                    {"resourceTools", false}}},
                  {"runtimeMode", "team"},
                  {"sessionId", nullptr},
                  {"visibleTools", {"Read", "List", "Search", "Write", "Operate", "shell", "tool_search"}}})
                .dump());
  // Keys are written in byte order.
  EXPECT_EQ(snapshot.dump().substr(0, 24), R"({"deferredActionCount":3)");
}

TEST(ToolPlanSnapshot, SessionAndMcpInventory) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s1";
  session.metadata = Json{{"allowedTools", {"Read"}}, {"maxDirectMcpTools", 1}, {"directMcpTools", {"t02"}}};
  store.chat_sessions.push_back(session);
  const mcp::McpToolInventorySnapshot inventory = test::make_inventory("srv", 3);
  const Json snapshot = tool_plan_snapshot_for_session_with_mcp(store, "wander", "s1", &inventory);
  EXPECT_EQ(snapshot["sessionId"], "s1");
  EXPECT_EQ(snapshot["internalTools"], Json({"resource"}));
  EXPECT_EQ(snapshot["visibleTools"], Json({"Read", "List", "Search", "tool_search"}));
  EXPECT_EQ(snapshot["deferredActionCount"], 0);
  EXPECT_EQ(snapshot["mcp"],
            Json({{"deferredToolCount", 2},
                  {"directTools", {"mcp__srv__t02"}},
                  {"exposureMode", "deferred"},
                  {"inventoryFingerprint", inventory.fingerprint},
                  {"namespaces", {"srv"}},
                  {"resourceTools", true}}));
}

}  // namespace
}  // namespace vantor::tools
