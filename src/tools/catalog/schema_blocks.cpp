#include "tools/catalog/schema_blocks.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::tools::catalog {

Json bool_schema(std::string_view description) {
  return Json{{"type", "boolean"}, {"description", std::string(description)}};
}

Json string_schema(std::string_view description) {
  return Json{{"type", "string"}, {"description", std::string(description)}};
}

Json integer_schema(std::string_view description, std::int64_t minimum, std::uint64_t maximum) {
  return Json{{"type", "integer"},
              {"description", std::string(description)},
              {"minimum", minimum},
              {"maximum", maximum}};
}

Json object_schema(std::vector<SchemaProperty> properties, std::vector<std::string> required,
                   std::optional<std::string_view> description) {
  Json schema = Json::object();
  schema["type"] = "object";
  if (description && !trim_text(*description).empty()) {
    schema["description"] = std::string(*description);
  }
  Json props = Json::object();
  for (auto& [name, property] : properties) props[name] = std::move(property);
  schema["properties"] = std::move(props);
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

Json ok_output_schema(Json data_schema) {
  std::vector<SchemaProperty> properties;
  properties.emplace_back("ok", bool_schema("Whether the action succeeded."));
  properties.emplace_back("action", string_schema("Canonical action id."));
  properties.emplace_back("data", std::move(data_schema));
  return object_schema(std::move(properties), {"ok", "action"}, "Successful tool result envelope.");
}

Json file_system_output_schema() {
  return ok_output_schema(Json{{"type", "object"}, {"additionalProperties", true}});
}

Json virtual_path_schema(std::string_view description) {
  return Json{{"type", "string"},
              {"description", std::string(description)},
              {"examples",
               Json::array({"workspace://README.md", "knowledge://", "profiles://creator_profile",
                            "manuscripts://current", "editor://current/script"})}};
}

Json function_schema(std::string_view name, std::string_view description, Json parameters) {
  return Json{{"type", "function"},
              {"function",
               {{"name", std::string(name)},
                {"description", std::string(description)},
                {"parameters", std::move(parameters)}}}};
}

}  // namespace vantor::tools::catalog
