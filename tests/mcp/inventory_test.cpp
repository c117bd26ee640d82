/*
 * Feeds hand-built "tools/list" answers to inventory_from_tools_response and checks the inventory
 * that comes back, with no server process involved. The first test puts four servers through one
 * call to cover dropped entries, naming, schemas and the order across servers. The second sends
 * one tool at a time to pin how annotations become the read-only and destructive hints, and holds
 * mcp_tool_may_destroy to the same answer.
 */
#include <optional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/tool_info.h"

namespace vantor::mcp {
namespace {

// The id and the name differ on purpose in the tests: id "a" with name "Alpha" gives tools called
// "mcp__alpha__...", so the prefix comes from the name.
runtime_records::McpServerRecord inventory_server(std::string id, std::string name) {
  runtime_records::McpServerRecord record;
  record.id = std::move(id);
  record.name = std::move(name);
  record.enabled = true;
  record.transport = "stdio";
  return record;
}

Json tools_answer(Json tools) { return Json{{"id", 2}, {"jsonrpc", "2.0"}, {"result", {{"tools", std::move(tools)}}}}; }

// Of Alpha's five entries three survive: the numeric name and the bare string are dropped, while
// the empty name is kept as "tool". Gamma's "tools" is an object and Delta answers with an error;
// both add nothing and neither spoils the other servers' tools.
TEST(McpToolInventory, EntriesSchemasHintsAndOrder) {
  auto second = inventory_server("b", "Beta");
  second.oauth = Json{{"vantor", {{"supportsParallelToolCalls", false}}}};
  const auto inventory = inventory_from_tools_response({
      {inventory_server("a", "Alpha"),
       tools_answer({{{"name", "zeta"}, {"input_schema", {{"type", "object"}}}},
                     {{"name", 5}},
                     "not an object",
                     {{"name", ""}, {"inputSchema", nullptr}},
                     {{"name", "mid"}, {"title", 3}, {"description", "d"},
                      {"annotations", {{"readOnlyHint", "yes"}, {"destructiveHint", true}}}}})},
      {second, tools_answer({{{"name", "alpha"}}})},
      {inventory_server("c", "Gamma"), Json{{"result", {{"tools", {{"x", 1}}}}}}},
      {inventory_server("d", "Delta"), Json{{"error", {{"code", 1}}}}},
  });
  std::vector<std::string> names;
  for (const auto& tool : inventory.tools) names.push_back(tool.name);
  // Sorted by full name, not by the order of the answer: "zeta" is sent first and ends up third.
  EXPECT_EQ(names, (std::vector<std::string>{"mcp__alpha__mid", "mcp__alpha__tool", "mcp__alpha__zeta",
                                             "mcp__beta__alpha"}));
  const McpToolInfo& mid = inventory.tools[0];
  // A title of the wrong type (3) is treated as absent and does not cost the tool its entry.
  EXPECT_FALSE(mid.title.has_value());
  EXPECT_EQ(mid.description, "d");
  EXPECT_FALSE(mid.read_only_hint);
  EXPECT_TRUE(mid.destructive_hint);
  EXPECT_TRUE(mid.deferred);
  // Without a schema the tool gets an open object schema, an explicit null stays null, and the
  // "input_schema" spelling is read as well.
  EXPECT_EQ(mid.input_schema.get(), Json({{"additionalProperties", true}, {"type", "object"}}));
  EXPECT_TRUE(inventory.tools[1].input_schema.get().is_null());
  EXPECT_EQ(inventory.tools[2].input_schema.get(), Json({{"type", "object"}}));
  EXPECT_TRUE(mid.supports_parallel_tool_calls);
  // Beta's own setting turns this off; Alpha, which sets nothing, has it on.
  EXPECT_FALSE(inventory.tools[3].supports_parallel_tool_calls);
  EXPECT_EQ(inventory.fingerprint, mcp_tools_fingerprint(inventory.tools));
  EXPECT_EQ(inventory.fingerprint.size(), 16u);
}

// A tool counts as one that may destroy data unless its server says it only reads or
// destroys nothing; a hint of another type says nothing.
TEST(McpToolInventory, OnlyAToolDeclaredReadOnlyOrNotDestructiveCountsAsHarmless) {
  struct Case {
    const char* label;
    std::optional<Json> annotations;  // nothing: the entry has no "annotations"
    bool read_only, may_destroy;
  };
  const Case cases[] = {
      {"no annotations", std::nullopt, false, true},
      {"empty annotations", Json::object(), false, true},
      {"annotations not an object", Json("read-only"), false, true},
      {"read-only", Json{{"readOnlyHint", true}}, true, false},
      {"read-only wins over destructive", Json{{"readOnlyHint", true}, {"destructiveHint", true}}, true, false},
      {"not destructive", Json{{"destructiveHint", false}}, false, false},
      {"destructive", Json{{"destructiveHint", true}}, false, true},
      {"not read-only only", Json{{"readOnlyHint", false}}, false, true},
      {"hints as text", Json{{"readOnlyHint", "true"}, {"destructiveHint", "false"}}, false, true},
  };
  for (const Case& c : cases) {
    Json entry{{"name", "t"}};
    if (c.annotations) entry["annotations"] = *c.annotations;
    const auto inventory = inventory_from_tools_response({{inventory_server("a", "A"), tools_answer({entry})}});
    ASSERT_EQ(inventory.tools.size(), 1u) << c.label;
    EXPECT_EQ(inventory.tools[0].read_only_hint, c.read_only) << c.label;
    EXPECT_EQ(inventory.tools[0].destructive_hint, c.may_destroy) << c.label;
    // A null pointer stands for a missing "annotations", which must give the same verdict as an
    // empty object.
    const Json* annotations = c.annotations ? &*c.annotations : nullptr;
    EXPECT_EQ(mcp_tool_may_destroy(annotations), c.may_destroy) << c.label;
  }
}

}  // namespace
}  // namespace vantor::mcp
