/*
 * Checks the scores, order and limits of the tool search. Direct and deferred tools go in as
 * separate lists, and a flag says whether the direct ones are searched at all. Each hit's JSON
 * form then tells the model how to call it.
 */
#include "mcp/tool_search.h"

#include <gtest/gtest.h>

namespace vantor::mcp {
namespace {

// The server name differs from the id, so the two cannot be confused.
McpToolInfo search_tool(const std::string& server, const std::string& raw,
                        std::optional<std::string> description = std::nullopt) {
  McpToolInfo tool;
  tool.server_id = server;
  tool.server_name = server + " server";
  tool.raw_tool_name = raw;
  tool.name = "mcp__" + server + "__" + raw;
  tool.description = std::move(description);
  tool.input_schema = Json{{"type", "object"}};
  return tool;
}

TEST(McpToolSearch, ScoresOrderAndLimits) {
  McpToolInfo files = search_tool("fs", "read_file", "Reads files");
  McpToolInfo other = search_tool("web", "fetch", "Fetch");
  other.input_schema = Json{{"properties", Json::object()}};
  for (int i = 0; i < 13; ++i) other.input_schema["properties"][fmt::format("p{:02}", i)] = Json::object();
  other.input_schema["properties"]["p12"] = Json::object();  // the 13th name in byte order

  auto hits = search_mcp_tools({files}, {other}, "read_file", 10, true);
  ASSERT_EQ(hits.size(), 1u);
  // A query equal to the raw tool name gets the top score seen here.
  EXPECT_EQ(hits[0].score, 10u);
  EXPECT_TRUE(hits[0].direct);
  EXPECT_EQ(to_json(hits[0])["kind"], "mcp_tool");
  // Every hit is callable this turn; a deferred one brings the schema its call needs,
  // which the turn's tool list lacks.
  EXPECT_EQ(to_json(hits[0])["availableThisTurn"], true);
  EXPECT_FALSE(to_json(hits[0]).contains("inputSchema"));
  const Json deferred_hit = to_json(search_mcp_tools({}, {other}, "fetch", 10, false).at(0));
  EXPECT_EQ(deferred_hit["availableThisTurn"], true);
  EXPECT_EQ(deferred_hit["inputSchema"], other.input_schema.get());

  // "file" is part of the name and scores 5. "files" occurs only in the description and scores 2,
  // as does a property name.
  EXPECT_EQ(search_mcp_tools({}, {files}, "file", 10, false)[0].score, 5u);
  EXPECT_EQ(search_mcp_tools({}, {files}, "files", 10, false)[0].score, 2u);
  EXPECT_EQ(search_mcp_tools({}, {other}, "p11", 10, false)[0].score, 2u);
  // Only the first 12 property names are searched: p11 is the last one found.
  EXPECT_TRUE(search_mcp_tools({}, {other}, "p12", 10, false).empty());
  // The tool would match, but direct tools are left out when the flag is false.
  EXPECT_TRUE(search_mcp_tools({files}, {}, "read", 10, false).empty());

  auto all = search_mcp_tools({other}, {files}, "", 10, true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "mcp__web__fetch");  // direct first on equal scores
  // A limit of 0 is raised to 1, and below 500 is held to 50.
  EXPECT_EQ(search_mcp_tools({other}, {files}, "", 0, true).size(), 1u);
  std::vector<McpToolInfo> many;
  for (int i = 0; i < 60; ++i) many.push_back(search_tool("s", fmt::format("t{}", i)));
  EXPECT_EQ(search_mcp_tools({}, many, "", 500, false).size(), 50u);
}

}  // namespace
}  // namespace vantor::mcp
