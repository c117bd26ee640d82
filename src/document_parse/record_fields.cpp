// src/document_parse/record_fields.cpp
#include "document_parse/record_fields.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace vantor::document_parse {

namespace {

// Reads typed values out of one stored JSON record, in either its object or its array form.
// Opening checks the shape and keeps the key order; each typed read then looks up its key and
// checks the value's type, with a missing value being an error or a default according to the
// method. The record holds a pointer to the JSON value and views of the key names, so both must
// outlive it.
std::string wrong_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected);
}

}  // namespace

std::optional<std::int64_t> json_i64(const Json& value) {
  // The library counts unsigned numbers as integers too, hence the second test. They take the
  // branch below, where 9223372036854775807 passes and one more gives nothing. A float such as 3.0
  // gives nothing either.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

Result<RecordFields> RecordFields::open(const Json& value, std::string_view record,
                                        std::initializer_list<std::string_view> keys) {
  if (!value.is_object() && !value.is_array()) {
    return fail("invalid type for " + std::string(record) + ": expected an object or an array");
  }
  RecordFields fields;
  fields.value_ = &value;
  fields.keys_.assign(keys.begin(), keys.end());
  fields.record_ = std::string(record);
  return fields;
}

const Json* RecordFields::find(std::string_view key) const {
  if (value_->is_object()) {
    auto found = value_->find(std::string(key));
    return found == value_->end() ? nullptr : &*found;
  }
  // In an array a key stands for its position in the list given to open, so reordering that list
  // changes what stored arrays mean. With keys a, b, c and the array [7, 8], b gives 8 and c is
  // missing, since index 2 is past the end.
  for (std::size_t index = 0; index < keys_.size(); ++index) {
    if (keys_[index] == key) return index < value_->size() ? &(*value_)[index] : nullptr;
  }
  return nullptr;
}

Result<const Json*> RecordFields::required(std::string_view key) const {
  // A null that is present counts as found, so the typed readers report it as a wrong type, not as
  // a missing field.
  const Json* found = find(key);
  if (found == nullptr) return fail("missing field `" + std::string(key) + "` in " + record_);
  return found;
}

Result<std::string> RecordFields::text(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(wrong_type(key, "a string"));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> RecordFields::optional_text(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(wrong_type(key, "a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::int64_t> RecordFields::integer(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  auto number = json_i64(**value);
  if (!number) return fail(wrong_type(key, "a 64-bit signed integer"));
  return *number;
}

Result<std::optional<std::int64_t>> RecordFields::optional_integer(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
  auto number = json_i64(*value);
  // A number outside the signed 64-bit range is an error here, so it is not mistaken for an absent
  // value.
  if (!number) return fail(wrong_type(key, "a 64-bit signed integer or null"));
  return number;
}

Result<std::optional<double>> RecordFields::optional_float(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::optional<double>();
  // Integers are accepted as well: 3 reads as 3.0, and those beyond 2^53 may be rounded.
  if (!value->is_number()) return fail(wrong_type(key, "a number or null"));
  return std::optional<double>(value->get<double>());
}

Result<bool> RecordFields::flag(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  // Nothing is converted: 1 and "true" are both errors.
  if (!(*value)->is_boolean()) return fail(wrong_type(key, "a boolean"));
  return (*value)->get<bool>();
}

Result<bool> RecordFields::optional_flag(std::string_view key) const {
  const Json* value = find(key);
  // Only absence and null fall back to false; a value of another type still fails.
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) return fail(wrong_type(key, "a boolean"));
  return value->get<bool>();
}

Result<std::vector<std::string>> RecordFields::text_list(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_array()) return fail(wrong_type(key, "an array of strings"));
  std::vector<std::string> items;
  for (const Json& item : **value) {
    // One item that is not a string fails the whole list, so no shortened list is returned. An
    // empty array gives an empty list.
    if (!item.is_string()) return fail(wrong_type(key, "an array of strings"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace vantor::document_parse
