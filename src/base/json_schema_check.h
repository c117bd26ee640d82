#pragma once

// The check of a JSON value against the JSON Schema subset this program writes its
// schemas in: "type" (a name or a list of names), "enum", "required", "properties",
// "additionalProperties" (false or a schema), "items", "minItems", "maxItems",
// "minimum", "maximum", "minLength" and "maxLength". Other keywords ("description",
// "default", ...) check nothing. The actions' input schemas use the whole subset; the
// output contracts of sub-agents are read under narrower rules (SchemaRules) that
// their stored issues already depend on.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor {

// The keyword a violation breaks, for callers that word their own messages.
enum class SchemaRule { type, enum_value, required, additional_property, item_count, bound, length };

// One way a value breaks its schema: where ("input.dependsOnTaskIds",
// "payload.items[2].name"), why ("expected array, got string"), which keyword, and for
// a wrong type the accepted type names as the schema writes them ("array or null").
struct SchemaViolation {
  std::string path;
  std::string reason;
  SchemaRule rule = SchemaRule::type;
  std::string expected;
};

// How much of the subset a check applies. The defaults are the whole subset.
struct SchemaRules {
  // At most this many violations are collected.
  std::size_t limit = 20;
  // "null" is a type name; when false it is an unknown name and checks nothing.
  bool null_type = true;
  // "type" may be a list of names; when false only a single name checks anything.
  bool type_lists = true;
  // "required" applies only to objects (JSON Schema's rule); when false every listed
  // key is reported missing from a value that is not an object.
  bool required_only_on_objects = true;
  // "additionalProperties", "minItems", "maxItems", "minimum", "maximum",
  // "minLength" and "maxLength" are checked; when false they are ignored.
  bool limits = true;
};

// Every way `value` breaks `schema` under `rules`, depth first, members in key order.
// `root` names the value itself in the paths. A wrong "type" ends the check of that
// value. "integer" takes only a number written without fraction or exponent; an enum
// member matches only a value of the same JSON type, at any depth (1 never equals
// 1.0). A schema that is not an object, and an unknown type name, check nothing.
std::vector<SchemaViolation> check_json_schema(const Json& value, const Json& schema, std::string_view root,
                                               const SchemaRules& rules);
std::vector<SchemaViolation> check_json_schema(const Json& value, const Json& schema, std::string_view root,
                                               std::size_t limit = 20);

}  // namespace vantor
