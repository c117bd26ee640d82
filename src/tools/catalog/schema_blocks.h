// src/tools/catalog/schema_blocks.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vantor::tools::catalog {

// The small JSON-schema builders from which every tool and action schema is made.
// All are pure: each call returns a new value that the caller owns. Objects keep their
// keys sorted, so the written text never depends on the order keys were added in.

// One property of an object schema: its name and its schema.
using SchemaProperty = std::pair<std::string, Json>;

// {"type": "boolean", "description": description}; the description is kept as given.
Json bool_schema(std::string_view description);

// {"type": "string", "description": description}; the description is kept as given.
Json string_schema(std::string_view description);

// {"type": "integer", "description": ..., "minimum": minimum, "maximum": maximum};
// both bounds are always written.
Json integer_schema(std::string_view description, std::int64_t minimum, std::uint64_t maximum);

// A closed object schema: "properties" always present (a name given twice keeps its
// last schema), "required" only when the list is not empty (order and repeats kept),
// "description" only when it is not blank (written untrimmed), and
// "additionalProperties": false.
Json object_schema(std::vector<SchemaProperty> properties,
                   std::vector<std::string> required = {},
                   std::optional<std::string_view> description = std::nullopt);

// The result envelope of a structured action: "ok" and "action" required, "data" the
// given schema and optional.
Json ok_output_schema(Json data_schema);

// A model-facing function: {"type": "function", "function": {name, description, parameters}}.
Json function_schema(std::string_view name, std::string_view description, Json parameters);

// The result envelope whose data is an open object.
Json file_system_output_schema();

// A string schema for a virtual path, with five example paths.
Json virtual_path_schema(std::string_view description);

}  // namespace vantor::tools::catalog
