#pragma once

// The check of a JSON value against the JSON Schema subset this program writes its own
// input schemas in: "type" (a name or a list of names), "enum", "required",
// "properties", "additionalProperties" (false or a schema), "items", "minItems",
// "maxItems", "minimum", "maximum", "minLength" and "maxLength". Other keywords
// ("description", "default", ...) check nothing.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor {

// One way a value breaks its schema: where ("input.dependsOnTaskIds",
// "payload.items[2].name") and why ("expected array, got string").
struct SchemaViolation {
  std::string path;
  std::string reason;
};

// Every way `value` breaks `schema`, depth first, members in key order, at most
// `limit` of them. `root` names the value itself in the paths. A wrong "type" ends the
// check of that value. "integer" takes only a number written without fraction or
// exponent; an enum member matches only a value of the same JSON type. A schema that
// is not an object, and an unknown type name, check nothing.
std::vector<SchemaViolation> check_json_schema(const Json& value, const Json& schema, std::string_view root,
                                               std::size_t limit = 20);

}  // namespace vantor
