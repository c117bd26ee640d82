// src/document_parse/record_fields.h
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"

namespace vantor::document_parse {

// A JSON integer within the signed 64-bit range; nothing for any other value.
std::optional<std::int64_t> json_i64(const Json& value);

// The value, or null when it is absent, for the stored records' writers.
template <class T>
OrderedJson json_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return OrderedJson(*value);
}

// Field access for the stored records of a parsed document. A record is a JSON object
// (keys matched exactly, unknown keys ignored) or an array holding its values in
// declaration order. Required values that are missing, and values of the wrong type,
// are errors naming the key; a null optional value reads as absent.
class RecordFields {
 public:
  // Fails when `value` is neither an object nor an array.
  static Result<RecordFields> open(const Json& value, std::string_view record,
                                   std::initializer_list<std::string_view> keys);

  // The value of `key`, or null when it is missing.
  const Json* find(std::string_view key) const;

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
  Result<std::optional<double>> optional_float(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  // A missing or null flag reads as false.
  Result<bool> optional_flag(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // The value itself; fails when missing.
  Result<const Json*> required(std::string_view key) const;

 private:
  const Json* value_ = nullptr;
  std::vector<std::string_view> keys_;
  std::string record_;
};

}  // namespace vantor::document_parse
