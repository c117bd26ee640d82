#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// Small readers shared by the package documents. Package files are edited by hand and
// by older versions, so every lookup tolerates any JSON kind where it expects another.
namespace vantor::manuscript_package::json_values {

// The member's text when it is a string, else nothing.
std::optional<std::string> text_member(const Json& object, std::string_view key);

// A copy of the member when the object has the key (a stored null included), else
// `fallback`.
Json copy_member_or(const Json& object, std::string_view key, Json fallback);

// A copy of the member when the object has the key, else `make()`: for fallbacks that
// cost something or draw an id, made only when needed.
template <class Make>
Json copy_member_or_make(const Json& object, std::string_view key, Make make) {
  if (object.is_object()) {
    if (auto found = object.find(key); found != object.end()) return *found;
  }
  return make();
}

// The value at an RFC 6901 pointer ("/a/b/0"); null when a step is missing, an index
// is out of range or a scalar is in the way. "~0" and "~1" are decoded.
const Json* at_pointer(const Json& value, std::string_view pointer);

// The member, or a shared JSON null when the object lacks it; never copies.
const Json& member_or_null(const Json& object, std::string_view key);

// The member as an array (null when missing or not an array).
const Json* array_member(const Json& object, std::string_view key);

// The same for change in place.
Json* array_member_mut(Json& object, std::string_view key);

// The member's string without a copy (null when missing or not a string).
const std::string* string_member(const Json& object, std::string_view key);

// A time, order or duration of a document: the member's whole-number value (a JSON
// integer that fits a signed 64-bit number), else 0.
std::int64_t whole_member(const Json& object, std::string_view key);

// A whole number as the documents write it: unsigned when not negative, else signed.
Json whole_number(std::int64_t value);

// Sums and differences of stored times that stop at the 64-bit ends instead of wrapping.
std::int64_t saturating_add_i64(std::int64_t left, std::int64_t right);
std::int64_t saturating_sub_i64(std::int64_t left, std::int64_t right);

// Builds an object from keys given in ascending byte order, each added in constant time
// (a key out of order still lands in its place, only slower). Summaries of large
// timelines build thousands of such rows.
class SortedObjectBuilder {
 public:
  SortedObjectBuilder();
  SortedObjectBuilder& add(std::string key, Json value);
  Json take() { return std::move(object_); }

 private:
  Json object_;
};

}  // namespace vantor::manuscript_package::json_values
