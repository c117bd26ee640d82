/*
 * Walks a JSON value and its schema together and collects what breaks as violations.
 * check_json_schema builds a SchemaChecker for the call, starts check at depth 0 with the root
 * name as path, and takes the list out at the end. check tests the type first, then hands objects
 * and arrays to check_object and check_array, which call check again on members and items with a
 * longer path. The violation list is the state they share: once it holds rules.limit entries, the
 * walk winds down and add drops what follows.
 */
#include "base/json_schema_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor {
namespace {

std::string_view json_type_name(const Json& value) {
  if (value.is_object()) return "object";
  if (value.is_array()) return "array";
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "boolean";
  // Must come before is_number, which is also true for integers.
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  return "null";
}

// Whether `value` has the named type; `known` is false for a name this check does not
// know (which then passes).
bool has_schema_type(const Json& value, std::string_view type, bool null_type, bool& known) {
  known = true;
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "number") return value.is_number();
  if (type == "integer") return value.is_number_integer();
  if (null_type && type == "null") return value.is_null();
  // "null" also lands here when null_type is off, so it then accepts a value of any type.
  known = false;
  return true;
}

// Equality where an integer never equals a floating-point number, at any depth
// (nlohmann's == compares numbers by value).
bool same_json_value(const Json& a, const Json& b) {
  if (a.is_number_float() != b.is_number_float()) return false;
  // Numbers are compared before the type test because nlohmann keeps signed and unsigned integers
  // as different types: a signed 5 and an unsigned 5 must still be equal.
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b proves that the key sets are the same, so b
    // needs no walk of its own.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !same_json_value(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// Counts steps from one character start to the next, not bytes: "é" is two bytes in UTF-8 and
// counts once. The loop relies on utf8_char_length never returning 0.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += utf8_char_length(text, at)) ++count;
  return count;
}

// The dumped form keeps 1 and 1.0 apart in messages.
std::string number_text(const Json& number) { return number.dump(); }

// Holds the rules and the growing list for one walk. Recursion passes the path and depth as
// arguments, so nothing has to be undone on return.
class SchemaChecker {
 public:
  explicit SchemaChecker(const SchemaRules& rules) : rules_(rules) {}

  void check(const Json& value, const Json& schema, const std::string& path, std::size_t depth) {
    // The depth test bounds the recursion: the root is depth 0, values down to depth 64 are
    // checked, and anything deeper passes unchecked.
    if (full() || !schema.is_object() || depth > 64) return;
    // Stopping here keeps a value of the wrong type from also drawing enum, required or bound
    // violations. Without a "type" the later checks still run, chosen by the value's own kind.
    if (!check_type(value, schema, path)) return;
    check_enum(value, schema, path);
    if (value.is_object() || !rules_.required_only_on_objects) check_required(value, schema, path);
    if (value.is_object()) check_object(value, schema, path, depth);
    if (value.is_array()) check_array(value, schema, path, depth);
    if (!rules_.limits) return;
    if (value.is_number()) check_bounds(value, schema, path);
    if (value.is_string()) check_length(value, schema, path);
  }

  // Moves the list out, so call it once, after the walk.
  std::vector<SchemaViolation> take() { return std::move(violations_); }

 private:
  // A limit of 0 is full from the start, and nothing is then checked or collected.
  bool full() const { return violations_.size() >= rules_.limit; }

  void add(SchemaRule rule, const std::string& path, std::string reason, std::string expected = {}) {
    // Testing here lets callers add several violations in a row without passing the limit.
    if (!full()) violations_.push_back({path, std::move(reason), rule, std::move(expected)});
  }

  // Returns false only after recording a violation. The names are views into the schema's own
  // strings, which outlive this call.
  bool check_type(const Json& value, const Json& schema, const std::string& path) {
    const auto type = schema.find("type");
    if (type == schema.end()) return true;
    std::vector<std::string_view> names;
    if (type->is_string()) {
      names.push_back(type->get_ref<const std::string&>());
    } else if (type->is_array() && rules_.type_lists) {
      for (const Json& name : *type) {
        if (name.is_string()) names.push_back(name.get_ref<const std::string&>());
      }
    }
    // Reached with no names when "type" is neither a string nor a list, when lists are switched
    // off, or when a list holds no strings. Such a "type" restricts nothing.
    if (names.empty()) return true;
    for (std::string_view name : names) {
      bool known = false;
      // One match is enough, and one unknown name lets the value pass whatever the other names
      // say.
      if (has_schema_type(value, name, rules_.null_type, known) || !known) return true;
    }
    // For ["array", "null"] and a string value this gives "array or null", and the reason reads
    // "expected array or null, got string". The reason is built before expected is moved away.
    std::string expected = fmt::format("{}", fmt::join(names, " or "));
    std::string reason = fmt::format("expected {}, got {}", expected, json_type_name(value));
    add(SchemaRule::type, path, std::move(reason), std::move(expected));
    return false;
  }

  void check_enum(const Json& value, const Json& schema, const std::string& path) {
    const auto allowed = schema.find("enum");
    // An empty list counts as no restriction, not as one that nothing can meet.
    if (allowed == schema.end() || !allowed->is_array() || allowed->empty()) return;
    for (const Json& candidate : *allowed) {
      if (same_json_value(value, candidate)) return;
    }
    add(SchemaRule::enum_value, path, fmt::format("must be one of {}", allowed->dump()));
  }

  // A value that is not an object holds none of the listed keys.
  void check_required(const Json& value, const Json& schema, const std::string& path) {
    const auto required = schema.find("required");
    if (required == schema.end() || !required->is_array()) return;
    for (const Json& key : *required) {
      if (key.is_string() && !(value.is_object() && value.contains(key.get_ref<const std::string&>()))) {
        // The path names the missing key, not the object that lacks it: "id" missing from
        // "payload" is reported at "payload.id".
        add(SchemaRule::required, fmt::format("{}.{}", path, key.get_ref<const std::string&>()), "is required");
      }
    }
  }

  void check_object(const Json& value, const Json& schema, const std::string& path, std::size_t depth) {
    const auto properties = schema.find("properties");
    const bool has_properties = properties != schema.end() && properties->is_object();
    // With limits off, schema.end() stands in for an absent keyword, so the test in the loop
    // covers both cases.
    const auto additional = rules_.limits ? schema.find("additionalProperties") : schema.end();
    // Json objects iterate their keys in byte order.
    for (auto it = value.begin(); it != value.end() && !full(); ++it) {
      const std::string member_path = fmt::format("{}.{}", path, it.key());
      if (has_properties) {
        if (const auto member_schema = properties->find(it.key()); member_schema != properties->end()) {
          check(*it, *member_schema, member_path, depth + 1);
          // A member listed in "properties" answers only to its own schema; "additionalProperties"
          // is for the rest.
          continue;
        }
      }
      if (additional == schema.end()) continue;
      if (additional->is_boolean() && !additional->get<bool>()) {
        std::vector<std::string> known;
        if (has_properties) {
          for (auto name = properties->begin(); name != properties->end(); ++name) known.push_back(name.key());
        }
        add(SchemaRule::additional_property, member_path,
            known.empty() ? std::string("is not an accepted field (this input takes no fields)")
                          : fmt::format("is not an accepted field (accepted: {})", fmt::join(known, ", ")));
      } else if (additional->is_object()) {
        // The value true matches neither branch and so accepts the member, as an absent keyword
        // does.
        check(*it, *additional, member_path, depth + 1);
      }
    }
  }

  void check_item_count(const Json& value, const Json& schema, const std::string& path) {
    // Only a count held as an unsigned integer takes effect; one held as a signed integer or as
    // 2.0 is ignored. The same holds for "maxItems" and the two length keywords.
    if (const auto least = schema.find("minItems"); least != schema.end() && least->is_number_unsigned() &&
                                                     value.size() < least->get<std::size_t>()) {
      add(SchemaRule::item_count, path,
          fmt::format("must hold at least {} items, holds {}", least->get<std::size_t>(), value.size()));
    }
    if (const auto most = schema.find("maxItems"); most != schema.end() && most->is_number_unsigned() &&
                                                    value.size() > most->get<std::size_t>()) {
      add(SchemaRule::item_count, path,
          fmt::format("must hold at most {} items, holds {}", most->get<std::size_t>(), value.size()));
    }
  }

  void check_array(const Json& value, const Json& schema, const std::string& path, std::size_t depth) {
    if (rules_.limits) check_item_count(value, schema, path);
    const auto items = schema.find("items");
    if (items == schema.end() || !items->is_object()) return;
    for (std::size_t i = 0; i < value.size() && !full(); ++i) {
      // The index goes straight after the path, so a name inside the third item of "payload.items"
      // is reported at "payload.items[2].name".
      check(value[i], *items, fmt::format("{}[{}]", path, i), depth + 1);
    }
  }

  void check_bounds(const Json& value, const Json& schema, const std::string& path) {
    const double number = value.get<double>();
    // Both bounds are inclusive: with a minimum of 1, the value 1 passes and 0.5 gives "must be at
    // least 1, got 0.5". Unlike the counts, a bound may be any kind of number.
    if (const auto least = schema.find("minimum"); least != schema.end() && least->is_number() &&
                                                   number < least->get<double>()) {
      add(SchemaRule::bound, path, fmt::format("must be at least {}, got {}", number_text(*least), number_text(value)));
    }
    if (const auto most = schema.find("maximum"); most != schema.end() && most->is_number() &&
                                                  number > most->get<double>()) {
      add(SchemaRule::bound, path, fmt::format("must be at most {}, got {}", number_text(*most), number_text(value)));
    }
  }

  void check_length(const Json& value, const Json& schema, const std::string& path) {
    // Both limits are in code points, so a "maxLength" of 3 accepts three accented letters though
    // they take six bytes.
    const std::size_t length = code_point_count(value.get_ref<const std::string&>());
    if (const auto least = schema.find("minLength"); least != schema.end() && least->is_number_unsigned() &&
                                                     length < least->get<std::size_t>()) {
      add(SchemaRule::length, path, fmt::format("must be at least {} characters long", least->get<std::size_t>()));
    }
    if (const auto most = schema.find("maxLength"); most != schema.end() && most->is_number_unsigned() &&
                                                    length > most->get<std::size_t>()) {
      add(SchemaRule::length, path, fmt::format("must be at most {} characters long", most->get<std::size_t>()));
    }
  }

  // A copy, so the checker does not depend on the caller's object.
  SchemaRules rules_;
  std::vector<SchemaViolation> violations_;
};

}  // namespace

std::vector<SchemaViolation> check_json_schema(const Json& value, const Json& schema, std::string_view root,
                                               const SchemaRules& rules) {
  SchemaChecker checker(rules);
  checker.check(value, schema, std::string(root), 0);
  return checker.take();
}

// Applies the whole subset and changes only the number of violations kept. A call with three
// arguments comes here, since the other overload has no default for its rules.
std::vector<SchemaViolation> check_json_schema(const Json& value, const Json& schema, std::string_view root,
                                               std::size_t limit) {
  SchemaRules rules;
  rules.limit = limit;
  // Passing a SchemaRules picks the overload above, so this does not call itself.
  return check_json_schema(value, schema, root, rules);
}

}  // namespace vantor
