/*
 * Checks that copied tool infos share one input schema until a copy is written to.
 */
#include "mcp/tool_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::mcp {
namespace {

TEST(McpInputSchema, CopiesShareTheSchemaUntilOneIsChanged) {
  McpToolInfo tool;
  EXPECT_TRUE(tool.input_schema.get().is_null());
  tool.input_schema = Json{{"type", "object"}};
  McpToolInfo copy = tool;
  // Equal addresses prove sharing; equal values would not.
  EXPECT_EQ(&copy.input_schema.get(), &tool.input_schema.get());

  // Writing through operator[] gives the copy its own schema first.
  copy.input_schema["required"] = Json::array({"q"});
  EXPECT_EQ(tool.input_schema.get(), Json({{"type", "object"}}));
  EXPECT_EQ(copy.input_schema.get(), Json({{"required", {"q"}}, {"type", "object"}}));
  // The fingerprint reads the schema itself, whoever holds it.
  EXPECT_NE(mcp_tools_fingerprint({tool}), mcp_tools_fingerprint({copy}));
  // The const reference selects the reading operator[].
  const Json& read = tool.input_schema;
  EXPECT_EQ(read["type"], "object");
}

}  // namespace
}  // namespace vantor::mcp
