/*
 * Checks how an inventory of MCP tools is split into those given to the model directly and those
 * deferred. The helpers build inventories of numbered tools in name order, and the tests pass them
 * with JSON options to build_mcp_tool_exposure and compare the names, counts and mode that come
 * back. Order matters throughout: it decides which tools fill the budget, and it enters the
 * fingerprint.
 */
#include "mcp/tool_exposure.h"

#include <gtest/gtest.h>

namespace vantor::mcp::tool_exposure {
namespace {

// The name is joined without any sanitising, so the server and raw names passed in must already be
// in their clean form.
McpToolInfo exposure_tool(const std::string& server, const std::string& raw) {
  McpToolInfo tool;
  tool.server_id = server;
  tool.server_name = server;
  tool.raw_tool_name = raw;
  tool.name = "mcp__" + server + "__" + raw;
  tool.input_schema = Json{{"type", "object"}};
  return tool;
}

McpToolInventorySnapshot inventory_of(const std::vector<std::pair<std::string, int>>& servers) {
  McpToolInventorySnapshot snapshot;
  for (const auto& [server, count] : servers) {
    for (int i = 0; i < count; ++i) {
      // Starting at 100 keeps the numbers at three digits, so sorting by name agrees with numeric
      // order; with plain numbers "tool10" would sort before "tool2".
      snapshot.tools.push_back(exposure_tool(server, "tool" + std::to_string(100 + i)));
    }
  }
  std::stable_sort(snapshot.tools.begin(), snapshot.tools.end(),
                   [](const McpToolInfo& a, const McpToolInfo& b) { return a.name < b.name; });
  // Taken after the sort, because the fingerprint depends on the order of the tools.
  snapshot.fingerprint = mcp_tools_fingerprint(snapshot.tools);
  return snapshot;
}

std::vector<std::string> exposure_names(const std::vector<McpToolInfo>& tools) {
  std::vector<std::string> names;
  for (const McpToolInfo& tool : tools) names.push_back(tool.name);
  return names;
}

TEST(McpToolExposure, EmptyInventoriesAndFilteredServers) {
  const McpToolExposure none = build_mcp_tool_exposure(nullptr, nullptr);
  EXPECT_TRUE(none.direct_tools.empty() && none.deferred_tools.empty() && none.namespaces.empty());
  EXPECT_EQ(none.exposure_mode, "");
  // Both tools belong to server "a" while only "zzz" is enabled. Nothing is left, and the mode is
  // empty just as it is without an inventory.
  const McpToolInventorySnapshot two = inventory_of({{"a", 2}});
  const Json other = {{"enabledMcpServers", {"zzz"}}};
  EXPECT_EQ(build_mcp_tool_exposure(&two, &other).exposure_mode, "");
}

TEST(McpToolExposure, TheLimitIsOneBudgetForAllServersAndNamedToolsComeFirst) {
  const McpToolInventorySnapshot twenty = inventory_of({{"a", 10}, {"b", 10}});
  const McpToolExposure all_direct = build_mcp_tool_exposure(&twenty, nullptr);
  EXPECT_EQ(all_direct.exposure_mode, "direct");
  ASSERT_EQ(all_direct.direct_tools.size(), 20u);
  EXPECT_FALSE(all_direct.direct_tools[0].deferred);
  EXPECT_EQ(all_direct.namespaces, std::vector<std::string>({"a", "b"}));

  // How the tools are spread over the servers plays no part: one server of 13, or of
  // 20, fits the budget of 24 as well as two servers of 10.
  for (int count : {13, 20, 24}) {
    const McpToolInventorySnapshot one_server = inventory_of({{"a", count}});
    const McpToolExposure exposure = build_mcp_tool_exposure(&one_server, nullptr);
    EXPECT_EQ(exposure.exposure_mode, "direct") << count;
    EXPECT_EQ(exposure.direct_tools.size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(exposure.deferred_tools.empty());
  }

  // Past the budget the first tools in inventory order fill it; the rest are deferred.
  const McpToolInventorySnapshot thirty = inventory_of({{"a", 20}, {"b", 10}});
  const McpToolExposure crowded = build_mcp_tool_exposure(&thirty, nullptr);
  EXPECT_EQ(crowded.exposure_mode, "deferred");
  ASSERT_EQ(crowded.direct_tools.size(), 24u);
  // Server a's 20 tools leave 4 of the 24 places, which go to b's tool100 to tool103. Tool104 is
  // the first one deferred.
  EXPECT_EQ(crowded.direct_tools.back().name, "mcp__b__tool103");
  ASSERT_EQ(crowded.deferred_tools.size(), 6u);
  EXPECT_EQ(crowded.deferred_tools.front().name, "mcp__b__tool104");
  EXPECT_TRUE(crowded.deferred_tools[0].deferred);
  EXPECT_EQ(crowded.namespaces, std::vector<std::string>({"a", "b"}));

  // Named tools take the budget first (a raw name names that tool on every server),
  // then the others in inventory order; the direct list keeps inventory order.
  const Json named = {{"directMcpTools", {" mcp__b__tool105 ", "tool101", "a:tool110", "A:tool111", "  "}},
                      {"maxDirectMcpTools", 5}};
  // Four tools are named: b's tool105 once its blanks are trimmed, tool101 on both servers, and
  // a's tool110. "A:tool111" matches nothing because case counts, and the blank entry is ignored.
  // The fifth place goes to the first unnamed tool, a's tool100.
  const McpToolExposure limited = build_mcp_tool_exposure(&thirty, &named);
  EXPECT_EQ(exposure_names(limited.direct_tools),
            std::vector<std::string>(
                {"mcp__a__tool100", "mcp__a__tool101", "mcp__a__tool110", "mcp__b__tool101", "mcp__b__tool105"}));
  EXPECT_EQ(limited.deferred_tools.size(), 25u);
  // Four named tools compete for two places and inventory order decides, so b's tool105 loses
  // although it is listed first.
  const Json two = {{"directMcpTools", {"mcp__b__tool105", "tool101", "a:tool110"}}, {"maxDirectMcpTools", 2}};
  EXPECT_EQ(exposure_names(build_mcp_tool_exposure(&thirty, &two).direct_tools),
            std::vector<std::string>({"mcp__a__tool101", "mcp__a__tool110"}));

  // Zero is raised to 1, and 1000 simply lets all 30 through. A string, a negative number or a
  // fraction is not taken as a limit and leaves the default of 24.
  for (const auto& [limit, expected] : std::vector<std::pair<Json, std::size_t>>{
           {Json(0), 1}, {Json(1000), 30}, {Json(5), 5}, {Json("3"), 24}, {Json(-1), 24}, {Json(2.5), 24}}) {
    const Json options = {{"maxDirectMcpTools", limit}};
    EXPECT_EQ(build_mcp_tool_exposure(&thirty, &options).direct_tools.size(), expected) << limit.dump();
  }
}

TEST(McpToolExposure, FingerprintFollowsEveryPart) {
  McpToolInventorySnapshot base = inventory_of({{"a", 3}});
  const std::string original = mcp_tools_fingerprint(base.tools);
  EXPECT_EQ(original.size(), 16u);
  EXPECT_EQ(mcp_tools_fingerprint(base.tools), original);
  auto changed = base.tools;
  // A change inside one tool's schema is enough to change the fingerprint.
  changed[1].input_schema["x"] = 1;
  EXPECT_NE(mcp_tools_fingerprint(changed), original);
  changed = base.tools;
  // The same tools in another order count as a different inventory.
  std::swap(changed[0], changed[1]);
  EXPECT_NE(mcp_tools_fingerprint(changed), original);
}

}  // namespace
}  // namespace vantor::mcp::tool_exposure
