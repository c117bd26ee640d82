#include "tools/tool_search/tool_search_payload.h"

#include <gtest/gtest.h>

#include "../plan_test_support.h"
#include "mcp/tool_search.h"
#include "tools/catalog/action_tables.h"
#include "tools/tool_search/action_search.h"

namespace vantor::tools::tool_search {
namespace {

using action_search::action_score;
using action_search::namespace_matches;
using test::make_mcp_tool;

catalog::ActionDescriptor search_action(std::string_view name) {
  for (const catalog::ActionDescriptor& action : catalog::workflow_action_table()) {
    if (action.name == name) return action;
  }
  ADD_FAILURE() << "no action " << name;
  return {};
}

// The entry views its texts: they are literals here, as they live in the action tables.
DeferredActionEntry custom_entry(std::string_view name, std::string_view action_namespace,
                                 std::string_view description) {
  static constexpr std::string_view kTeam[] = {"team"};
  DeferredActionEntry entry;
  entry.name = name;
  entry.namespace_ = action_namespace;
  entry.description = description;
  entry.runtime_modes = kTeam;
  return entry;
}

// Direct: memory.search, voice.list. Deferred: memory.add, memory.archive, a "memory.long"
// entry and "memoryx.y". One direct and one deferred MCP tool.
ToolRegistryPlan search_plan() {
  ToolRegistryPlan plan;
  plan.runtime_mode = "team";
  plan.direct_app_cli_actions = {search_action("memory.search"), search_action("voice.list")};
  plan.deferred_actions = {deferred_action_entry(search_action("memory.add")),
                           deferred_action_entry(search_action("memory.archive")),
                           custom_entry("long.keep", "memory.long", "Keep things"),
                           custom_entry("memoryx.y", "memoryx", "Other")};
  plan.deferred_action_namespaces = {"memory", "memory.long", "memoryx"};
  plan.direct_mcp_tools = {make_mcp_tool("fs", "read_file", "Read a file")};
  plan.deferred_mcp_tools = {make_mcp_tool("web", "fetch_page", "Fetch one page")};
  plan.mcp_namespaces = {"fs", "web"};
  plan.fingerprint = "feedfacecafebeef";
  return plan;
}

std::vector<std::string> hit_names(const Json& hits, const char* key = "action") {
  std::vector<std::string> names;
  for (const Json& hit : hits) names.push_back(hit[key]);
  return names;
}

using V = std::vector<std::string>;

// Ten properties; "a0_zeta" sorts first, "zz_last" after the first eight.
Json ten_property_schema() {
  Json properties = Json::object();
  for (const char* name : {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "zz_last"}) properties[name] = Json::object();
  properties["a0_zeta"] = Json::object();
  return Json{{"type", "object"}, {"properties", properties}};
}

TEST(ToolSearch, PayloadShapeAndDefaults) {
  const ToolRegistryPlan plan = search_plan();
  const Json payload = tool_search_payload(plan, Json("not an object"));
  std::vector<std::string> keys;
  for (const auto& item : payload.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, V({"deferredActions", "deferredMcpNamespaces", "deferredNamespaces", "directActions", "limit",
                     "mcpTools", "namespace", "query", "routerPlan", "runtimeMode", "success"}));
  EXPECT_EQ(payload["success"], true);
  EXPECT_EQ(payload["query"], "");
  EXPECT_TRUE(payload["namespace"].is_null());
  EXPECT_EQ(payload["limit"], 12);
  EXPECT_EQ(payload["routerPlan"], "feedfacecafebeef");
  EXPECT_EQ(payload["deferredMcpNamespaces"], Json({"fs", "web"}));
  // No query: every deferred action scores 1, by name; direct actions are not searched.
  EXPECT_EQ(hit_names(payload["deferredActions"]), V({"long.keep", "memory.add", "memory.archive", "memoryx.y"}));
  EXPECT_EQ(payload["directActions"], Json::array());
  EXPECT_EQ(hit_names(payload["mcpTools"], "name"), V({"mcp__web__fetch_page"}));

  const Json first = payload["deferredActions"][1];
  EXPECT_EQ(first["score"], 1);
  EXPECT_EQ(first["availableThisTurn"], false);
  EXPECT_EQ(first["inputSummary"], Json::array());
  EXPECT_EQ(first["namespace"], "memory");
  EXPECT_EQ(first["mutating"], true);
  EXPECT_EQ(first["runtimeModes"], Json({"team", "default", "image-generation", "knowledge", "kestrix"}));

  const Json empty = tool_search_payload(ToolRegistryPlan{}, Json::object());
  EXPECT_EQ(empty["deferredActions"], Json::array());
  EXPECT_EQ(empty["mcpTools"], Json::array());
}

TEST(ToolSearch, NoTermsAndNamespaceFilter) {
  const ToolRegistryPlan plan = search_plan();
  for (const Json& arguments : {Json{{"query", "记忆 搜索"}, {"includeDirect", true}},
                                Json{{"q", "..."}, {"includeDirect", true}}}) {
    const Json payload = tool_search_payload(plan, arguments);
    EXPECT_EQ(hit_names(payload["deferredActions"]), V({"long.keep", "memory.add", "memory.archive", "memoryx.y"}));
    EXPECT_EQ(hit_names(payload["directActions"]), V({"memory.search", "voice.list"}));
    EXPECT_EQ(hit_names(payload["mcpTools"], "name"), V({"mcp__fs__read_file", "mcp__web__fetch_page"}));
  }
  const Json filtered = tool_search_payload(plan, Json{{"namespace", " memory "}, {"includeDirect", true}});
  EXPECT_EQ(filtered["namespace"], "memory");
  EXPECT_EQ(hit_names(filtered["deferredActions"]), V({"long.keep", "memory.add", "memory.archive"}));
  EXPECT_EQ(hit_names(filtered["directActions"]), V({"memory.search"}));
  EXPECT_EQ(filtered["mcpTools"].size(), 2u);  // the filter does not apply to MCP tools

  EXPECT_TRUE(namespace_matches(std::nullopt, "x"));
  EXPECT_TRUE(namespace_matches("memory", "memory.long"));
  EXPECT_FALSE(namespace_matches("memory", "memoryx"));
  EXPECT_FALSE(namespace_matches("mem", "memory"));
  EXPECT_FALSE(namespace_matches("Memory", "memory"));
}

TEST(ToolSearch, Scores) {
  const std::vector<std::string> terms = mcp::search_tokens("memory search");
  EXPECT_EQ(action_score(terms, "memory.search", "memory", "Search durable memory entries by text query.", {}), 8u);
  EXPECT_EQ(action_score(terms, "memory.add", "memory", "Persist a durable memory entry.", {}), 4u);
  EXPECT_EQ(action_score(terms, "long.keep", "memory.long", "Keep", {}), 3u);
  EXPECT_EQ(action_score(terms, "a.b", "c", "Do a search", {}), 2u);
  EXPECT_EQ(action_score(terms, "a.b", "c", "d", {"searchText"}), std::nullopt);
  EXPECT_EQ(action_score(terms, "a.b", "c", "d", {"search_text"}), 2u);
  EXPECT_EQ(action_score(mcp::search_tokens("search search"), "memory.search", "memory", "", {}), 8u);
  EXPECT_EQ(action_score({}, "x", "y", "z", {}), 1u);
  EXPECT_EQ(mcp::search_tokens("Memory.Search maxChars 读文件_x2"), V({"memory", "search", "maxchars", "x2"}));

  const ToolRegistryPlan plan = search_plan();
  const Json payload = tool_search_payload(plan, Json{{"query", "memory search"}, {"includeDirect", true}});
  EXPECT_EQ(hit_names(payload["directActions"]), V({"memory.search"}));
  EXPECT_EQ(payload["directActions"][0]["score"], 8);
  EXPECT_EQ(payload["directActions"][0]["inputSummary"],
            Json({"includeArchived", "limit", "memoryTypes", "projectId", "query", "scope", "scopes", "sessionId"}));

  // A direct hit lists its first 8 input property names, which also count as words.
  ToolRegistryPlan custom;
  custom.direct_app_cli_actions = {catalog::ActionDescriptor{"custom.find", "custom", "Find things", {},
                                                             ten_property_schema, nullptr, false, true, false}};
  const Json found = tool_search_payload(custom, Json{{"query", "zeta"}, {"includeDirect", true}});
  ASSERT_EQ(found["directActions"].size(), 1u);
  EXPECT_EQ(found["directActions"][0]["score"], 2);
  EXPECT_EQ(found["directActions"][0]["inputSummary"],
            Json({"a0_zeta", "a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
  EXPECT_EQ(found["directActions"][0]["concurrencySafe"], true);
  EXPECT_EQ(tool_search_payload(custom, Json{{"query", "zz_last"}, {"includeDirect", true}})["directActions"],
            Json::array());
}

TEST(ToolSearch, EqualScoresPutDeferredFirst) {
  ToolRegistryPlan plan;
  plan.direct_app_cli_actions = {search_action("memory.list")};
  plan.deferred_actions = {custom_entry("zzz.list", "zzz", "List things")};
  // "list" is in both names: 4 points each.
  const Json payload = tool_search_payload(plan, Json{{"query", "list"}, {"include_direct", true}});
  EXPECT_EQ(hit_names(payload["deferredActions"]), V({"zzz.list"}));
  const auto results = action_search::search_actions(plan.direct_app_cli_actions, plan.deferred_actions, "list",
                                                     std::nullopt, 10, true);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].action, "zzz.list");
  EXPECT_EQ(results[1].action, "memory.list");
}

TEST(ToolSearch, LimitsAndFlags) {
  const ToolRegistryPlan plan = search_plan();
  struct Case {
    Json limit;
    std::size_t resolved;
  };
  for (const Case& c : {Case{0, 1}, Case{51, 50}, Case{-3, 12}, Case{2.5, 12}, Case{"5", 12}, Case{2, 2}}) {
    const Json payload = tool_search_payload(plan, Json{{"limit", c.limit}});
    EXPECT_EQ(payload["limit"], c.resolved) << c.limit.dump();
    EXPECT_LE(payload["deferredActions"].size(), c.resolved) << c.limit.dump();
  }
  EXPECT_EQ(tool_search_payload(plan, Json{{"includeDirect", "true"}})["directActions"], Json::array());
  EXPECT_EQ(tool_search_payload(plan, Json{{"includeDirect", "true"}, {"include_direct", true}})["directActions"],
            Json::array());
  EXPECT_EQ(tool_search_payload(plan, Json{{"include_direct", true}})["directActions"].size(), 2u);
}

TEST(ToolSearch, DirectActionsFoundWhenNothingDeferredMatches) {
  const ToolRegistryPlan plan = search_plan();
  const Json payload = tool_search_payload(plan, Json{{"query", "voice"}});
  EXPECT_EQ(hit_names(payload["directActions"]), V({"voice.list"}));
  EXPECT_EQ(payload["deferredActions"], Json::array());
  EXPECT_EQ(payload["mcpTools"], Json::array());  // direct MCP tools stay out without the flag

  ToolRegistryPlan no_direct = plan;
  no_direct.direct_app_cli_actions.clear();
  no_direct.direct_mcp_tools.clear();
  EXPECT_EQ(tool_search_payload(no_direct, Json{{"query", "voice"}})["directActions"], Json::array());
  // A direct MCP tool alone also allows the second search.
  ToolRegistryPlan mcp_only = plan;
  mcp_only.direct_app_cli_actions = {search_action("voice.list")};
  mcp_only.deferred_actions.clear();
  EXPECT_EQ(hit_names(tool_search_payload(mcp_only, Json{{"query", "voice"}})["directActions"]), V({"voice.list"}));
}

}  // namespace
}  // namespace vantor::tools::tool_search
