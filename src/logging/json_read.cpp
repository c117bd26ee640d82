/*
 * Reads typed members out of parsed JSON and reports a mismatch as error text in the Result.
 * Callers check the record with require_object first; the readers then look a key up through one
 * helper and test the stored type before converting, so a number is not taken for a text or a
 * boolean. Both kinds of error text are built in one place each.
 */
#include "logging/json_read.h"

#include <fmt/format.h>

namespace vantor::logging::json_read {

namespace {

std::string unexpected_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", dump_compact(value));
    case Json::value_t::string:
      return fmt::format("string {}", dump_compact(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// On a value that is not an object find gives end(), so such a value reads as a missing field. The
// pointer refers into `object`.
const Json* member(const Json& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string missing(const std::string& key) { return fmt::format("missing field `{}`", key); }

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected);
}

// The result points at the caller's own value, which must outlive it.
Result<const Json*> require_object(const Json& value, std::string_view what) {
  if (!value.is_object()) return fail(invalid_type(value, what));
  return &value;
}

Result<std::string> required_string(const Json& object, const std::string& key) {
  const Json* value = member(object, key);
  if (!value) return fail(missing(key));
  if (!value->is_string()) return fail(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

Result<bool> required_bool(const Json& object, const std::string& key) {
  const Json* value = member(object, key);
  if (!value) return fail(missing(key));
  if (!value->is_boolean()) return fail(invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

Result<std::int64_t> required_i64(const Json& object, const std::string& key) {
  const Json* value = member(object, key);
  if (!value) return fail(missing(key));
  // is_number_integer also holds for unsigned values, hence the second test. The parser stores 5
  // as unsigned and -5 as signed, so 5 takes the range check below, where 9223372036854775808
  // fails instead of wrapping negative.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
    return fail(fmt::format("invalid value: integer `{}`, expected i64", number));
  }
  return fail(invalid_type(*value, "i64"));
}

Result<std::optional<std::string>> optional_string(const Json& object, const std::string& key) {
  const Json* value = member(object, key);
  // Absence is a success with an empty optional; a wrong type such as 5 still fails.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(invalid_type(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

}  // namespace vantor::logging::json_read
