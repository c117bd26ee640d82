/*
 * Checks the small builders that tool schemas are assembled from, mostly by comparing their
 * compact text with a literal, which fixes key order and number format along with the content.
 * Leaf builders such as string_schema feed object_schema and ok_output_schema, so the later tests
 * nest their results and look at what the outer builder adds. The main rule to keep in mind is
 * that leaf schemas write a description even when it is empty, whereas object_schema drops a blank
 * one.
 */
#include "tools/catalog/schema_blocks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace vantor::tools::catalog {
namespace {

TEST(SchemaBlocks, PlainPropertySchemasWriteSortedKeysAndKeepDescriptionsAsGiven) {
  struct Case {
    Json schema;
    std::string_view text;
  };
  for (const auto& [schema, text] : {
           Case{bool_schema("Flag."), R"({"description":"Flag.","type":"boolean"})"},
           Case{string_schema(""), R"({"description":"","type":"string"})"},
           Case{string_schema("  padded "), R"({"description":"  padded ","type":"string"})"},
           Case{integer_schema("n", -5, 10),
                R"({"description":"n","maximum":10,"minimum":-5,"type":"integer"})"},
           Case{integer_schema("zero", 0, 0),
                R"({"description":"zero","maximum":0,"minimum":0,"type":"integer"})"},
           Case{integer_schema("wide", INT64_MIN, UINT64_MAX),
                R"({"description":"wide","maximum":18446744073709551615,"minimum":-9223372036854775808,"type":"integer"})"},
       }) {
    // The "wide" case needs both signed and unsigned storage: 18446744073709551615 doesn't fit a
    // signed 64-bit integer, and a double would lose its last digits.
    EXPECT_EQ(dump_compact(schema), text);
  }
}

TEST(SchemaBlocks, ObjectSchemaRules) {
  // An empty required list is left out altogether, while empty properties are still written as {}.
  EXPECT_EQ(dump_compact(object_schema({}, {})),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");

  // Blank descriptions add nothing; others are written untrimmed.
  EXPECT_FALSE(object_schema({}, {}, "   ").contains("description"));
  // U+3000 is the ideographic space, so the blank test has to know Unicode white space and not
  // just ASCII.
  EXPECT_FALSE(object_schema({}, {}, "\u3000\t").contains("description"));
  EXPECT_FALSE(object_schema({}, {}, "").contains("description"));
  EXPECT_EQ(object_schema({}, {}, "  word  ")["description"], "  word  ");

  // A repeated property keeps its last schema; required keeps order and repeats;
  // property keys are written sorted.
  Json schema = object_schema({{"b", string_schema("S1")}, {"a", bool_schema("A")},
                               {"b", string_schema("S2")}},
                              {"b", "a", "b", "missing"});
  EXPECT_EQ(schema["properties"].size(), 2u);
  EXPECT_EQ(schema["properties"]["b"]["description"], "S2");
  // "missing" names no property and still passes through: object_schema doesn't check required
  // names against the properties.
  EXPECT_EQ(dump_compact(schema["required"]), R"(["b","a","b","missing"])");
  EXPECT_EQ(dump_compact(schema),
            R"({"additionalProperties":false,"properties":{"a":{"description":"A","type":"boolean"},)"
            R"("b":{"description":"S2","type":"string"}},"required":["b","a","b","missing"],"type":"object"})");
}

TEST(SchemaBlocks, ResultEnvelopes) {
  const std::string expected =
      R"({"additionalProperties":false,"description":"Successful tool result envelope.",)"
      R"("properties":{"action":{"description":"Canonical action id.","type":"string"},)"
      R"("data":{"additionalProperties":true,"type":"object"},)"
      R"("ok":{"description":"Whether the action succeeded.","type":"boolean"}},)"
      R"("required":["ok","action"],"type":"object"})";
  // data is described but not required, so a result with just ok and action fits the envelope.
  EXPECT_EQ(dump_compact(file_system_output_schema()), expected);
  EXPECT_EQ(file_system_output_schema(), file_system_output_schema());

  Json envelope = ok_output_schema(string_schema("x"));
  // The caller's schema lands under data unchanged, and passing one doesn't make data required.
  EXPECT_EQ(envelope["properties"]["data"], string_schema("x"));
  EXPECT_EQ(dump_compact(envelope["required"]), R"(["ok","action"])");
}

TEST(SchemaBlocks, VirtualPathSchemaAlwaysHasTheFiveExamples) {
  for (std::string_view description : {"", "Path.", "  spaced  "}) {
    Json schema = virtual_path_schema(description);
    // The empty description is kept here, as with string_schema.
    EXPECT_EQ(schema["description"], std::string(description));
    EXPECT_EQ(schema["type"], "string");
    EXPECT_EQ(dump_compact(schema["examples"]),
              R"(["workspace://README.md","knowledge://","profiles://creator_profile",)"
              R"("manuscripts://current","editor://current/script"])");
    // Three keys are description, examples and type; an added bound or default would fail.
    EXPECT_EQ(schema.size(), 3u);
  }
}

}  // namespace
}  // namespace vantor::tools::catalog
