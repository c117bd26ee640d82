/*
 * Pins the image option schemas and the empty input schema to their exact compact JSON text.
 * Comparing text rather than values also fixes the order of the enum entries, which a model reads
 * as written.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/action_schemas/agent_operations.h"
#include "tools/action_schemas/media_assets.h"

namespace vantor::tools::action_schemas {
namespace {

// The builders must pass the description through untouched: an empty one is still written as a
// member, and the spaces around " q " stay.
TEST(ImageOptionEnums, FixedEnumsAndUnchangedDescriptions) {
  struct Case {
    Json schema;
    std::string_view text;
  };
  for (const auto& [schema, text] : {
           Case{image_aspect_ratio_schema("Ratio."),
                R"({"description":"Ratio.","enum":["1:1","3:4","4:3","9:16","16:9"],"type":"string"})"},
           Case{image_size_schema(""),
                R"({"description":"","enum":["auto","1024x1024","1024x1536","1536x1024","1536x2048",)"
                R"("2048x1536","1152x2048","2048x1152"],"type":"string"})"},
           Case{image_quality_schema(" q "),
                R"({"description":" q ","enum":["low","medium","high"],"type":"string"})"},
           Case{image_resolution_schema("r"),
                R"({"description":"r","enum":["auto","1K","2K","4K"],"type":"string"})"},
       }) {
    EXPECT_EQ(dump_compact(schema), text);
  }
}

// The first check fixes the text of the empty schema; the loop then holds every named form to it,
// so a member added to one of them fails here.
TEST(NoPayloadSchema, NamedFormsBuildTheSameEmptySchema) {
  EXPECT_EQ(dump_compact(no_payload_schema()),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");
  for (Json schema : {memory_list_input_schema(), memory_rebuild_index_input_schema(),
                      memory_diagnostics_input_schema(), manuscripts_list_input_schema(),
                      skills_list_input_schema(), mcp_list_input_schema(),
                      kestrix_profile_bundle_input_schema(), kestrix_runner_status_input_schema()}) {
    EXPECT_EQ(schema, no_payload_schema());
  }
}

}  // namespace
}  // namespace vantor::tools::action_schemas
