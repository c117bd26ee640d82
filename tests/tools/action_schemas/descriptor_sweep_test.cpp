// Every descriptor of the editor, resource and workflow action tables: its input and
// output schemas are valid JSON Schema (judged by an independent validator), closed at
// the top level, require only members they declare, and are built anew on each call.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema_oracle.h"
#include "tools/action_schemas/agent_operations.h"
#include "tools/action_schemas/media_assets.h"
#include "tools/catalog/action_descriptor.h"
#include "tools/catalog/action_tables.h"

namespace vantor::tools::action_schemas {
namespace {

using catalog::ActionDescriptor;
using oracle::schema_oracle_check;
using oracle::SchemaOracleCase;

struct SweepTable {
  std::string_view name;
  std::span<const ActionDescriptor> actions;
};

std::vector<SweepTable> sweep_tables() {
  return {{"editor", catalog::editor_action_table()},
          {"resource", catalog::resource_action_table()},
          {"workflow", catalog::workflow_action_table()}};
}

// Every object schema anywhere inside `schema` that lists `required` names must declare
// each of them under `properties`; the faults are appended as "path: name".
void collect_undeclared_required(const Json& schema, const std::string& path, std::vector<std::string>& faults) {
  if (schema.is_array()) {
    for (std::size_t i = 0; i < schema.size(); ++i) {
      collect_undeclared_required(schema[i], path + "[" + std::to_string(i) + "]", faults);
    }
    return;
  }
  if (!schema.is_object()) return;
  if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    const Json properties = schema.value("properties", Json::object());
    for (const Json& name : *required) {
      if (!name.is_string() || !properties.contains(name.get<std::string>())) {
        faults.push_back(path + ": " + name.dump());
      }
    }
  }
  for (const auto& [key, member] : schema.items()) {
    // Below `properties` the keys are member names, not keywords.
    if (key == "properties" && member.is_object()) {
      for (const auto& [name, property] : member.items()) {
        collect_undeclared_required(property, path + "." + name, faults);
      }
    } else if (key != "required" && key != "enum") {
      collect_undeclared_required(member, path + "/" + key, faults);
    }
  }
}

// Two calls give equal values, and changing one leaves what the next call returns alone.
void expect_built_anew(const catalog::SchemaBuilder builder, const std::string& label) {
  Json first = builder();
  const Json second = builder();
  EXPECT_EQ(first, second) << label;
  first["properties"]["sweep_probe"] = true;
  first["type"] = "changed";
  EXPECT_EQ(builder(), second) << label;
}

TEST(ActionDescriptorSweep, EverySchemaIsValidClosedAndBuiltAnew) {
  std::vector<SchemaOracleCase> cases;
  std::size_t count = 0;
  for (const SweepTable& table : sweep_tables()) {
    for (const ActionDescriptor& action : table.actions) {
      ++count;
      const std::string label = std::string(table.name) + " " + std::string(action.name);
      ASSERT_NE(action.input_schema, nullptr) << label;
      ASSERT_NE(action.output_schema, nullptr) << label;
      expect_built_anew(action.input_schema, label + " input");
      expect_built_anew(action.output_schema, label + " output");

      const Json input = action.input_schema();
      const Json output = action.output_schema();
      cases.push_back({label + " input", input});
      cases.push_back({label + " output", output});

      EXPECT_EQ(input.value("type", Json()), "object") << label;
      EXPECT_EQ(input.value("additionalProperties", Json()), false) << label;
      EXPECT_TRUE(input.value("properties", Json()).is_object()) << label;
      EXPECT_EQ(output.value("type", Json()), "object") << label;
      EXPECT_EQ(output.value("additionalProperties", Json()), false) << label;

      std::vector<std::string> undeclared;
      collect_undeclared_required(input, "input", undeclared);
      collect_undeclared_required(output, "output", undeclared);
      EXPECT_TRUE(undeclared.empty()) << label << " requires undeclared members: " << ::testing::PrintToString(undeclared);
    }
  }
  // 9 editor, 9 resource and 113 workflow actions.
  EXPECT_EQ(count, 131u);
  EXPECT_TRUE(schema_oracle_check(cases));
}

TEST(ActionDescriptorSweep, EnumBuildersKeepTheCallersDescription) {
  using EnumBuilder = Json (*)(std::string_view);
  for (EnumBuilder builder : {image_aspect_ratio_schema, image_size_schema, image_quality_schema,
                              image_resolution_schema, cli_runtime_execution_mode_schema}) {
    for (std::string_view description : {"", "  ", " Ratio. "}) {
      const Json schema = builder(description);
      ASSERT_TRUE(schema.contains("description")) << ::testing::PrintToString(description);
      EXPECT_EQ(schema["description"], description);
      EXPECT_EQ(schema.size(), 3u) << schema.dump();
      EXPECT_EQ(builder(description), schema);
    }
  }
}

}  // namespace
}  // namespace vantor::tools::action_schemas
