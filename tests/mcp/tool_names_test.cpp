/*
 * Checks how server and tool names become qualified names that are clean, at most 64 characters
 * long and distinct.
 */
#include "mcp/tool_names.h"

#include <gtest/gtest.h>

namespace vantor::mcp {
namespace {

TEST(McpToolNames, SanitisedParts) {
  EXPECT_EQ(qualified_mcp_tool_name("My Server", "Read-File"), "mcp__my_server__read_file");
  EXPECT_EQ(sanitize_name_part("读取文件"), "tool");
  EXPECT_EQ(sanitize_name_part(""), "tool");
  EXPECT_EQ(sanitize_name_part("__--__"), "tool");
  // Runs of other characters become one underscore, and those at either end are dropped.
  EXPECT_EQ(sanitize_name_part("-a--b.c d_"), "a_b_c_d");
  EXPECT_EQ(sanitize_name_part("a读b"), "a_b");
  EXPECT_EQ(short_hash("abc"), "ef09e0f4895a251d");
}

TEST(McpToolNames, LongNamesAreCutWithAHash) {
  // The prefix has 8 characters, so 56 more reach the limit exactly and nothing is cut.
  const std::string exact = "mcp__s__" + std::string(56, 'x');
  ASSERT_EQ(exact.size(), 64u);
  EXPECT_EQ(trim_with_hash(exact), exact);
  const std::string longer = "mcp__s__" + std::string(52, 'x') + "_____";
  ASSERT_EQ(longer.size(), 65u);
  const std::string cut = trim_with_hash(longer);
  // The hash covers the whole uncut name, so names differing only in the part cut off still end
  // differently.
  const std::string suffix = "__" + short_hash(longer);
  EXPECT_LE(cut.size(), 64u);
  EXPECT_TRUE(cut.ends_with(suffix));
  ASSERT_GT(cut.size(), suffix.size());
  EXPECT_NE(cut[cut.size() - suffix.size() - 1], '_');
}

TEST(McpToolNames, UniqueNamesAcrossServers) {
  const std::vector<McpToolNameTriple> triples = {
      {"a", "My Server", "x"}, {"b", "my-server", "x"}, {"a", "My Server", "y"}, {"a", "My Server", "y"},
      {"a", "My Server", "y"}};
  const auto names = qualify_mcp_tools(triples);
  EXPECT_EQ(names.at(triples[0]), "mcp__my_server__x");
  // Both servers sanitise to my_server. The first keeps the plain name; the second adds a hash of
  // its id, server name and raw name.
  EXPECT_EQ(names.at(triples[1]), "mcp__my_server__x__" + short_hash("b:my-server:x"));
  // The third y takes the counter form; the map keeps the last one.
  EXPECT_EQ(names.at(triples[2]), "mcp__my_server__y__" + short_hash("a:4"));
}

}  // namespace
}  // namespace vantor::mcp
