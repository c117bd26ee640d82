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
