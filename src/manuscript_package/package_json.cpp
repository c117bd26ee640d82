/*
 * Implements the tolerant look-ups, the ordered object builder and the saturating arithmetic that
 * the package documents share. A wrong JSON kind or a missing key ends in an empty result, a null
 * pointer or a fallback, not in an exception. Functions that return a pointer or reference hand
 * out a view into the caller's document, which must outlive it and must not be restructured
 * meanwhile.
 */
#include "manuscript_package/package_json.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace vantor::manuscript_package::json_values {

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* member = json_member(&object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

Json copy_member_or(const Json& object, std::string_view key, Json fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  if (found == object.end()) return fallback;
  return *found;
}

const Json* at_pointer(const Json& value, std::string_view pointer) {
  const Json* current = &value;
  // The empty pointer means the whole document; any other must begin with a slash.
  if (pointer.empty()) return current;
  if (pointer.front() != '/') return nullptr;
  std::size_t start = 1;
  while (true) {
    const std::size_t end = std::min(pointer.find('/', start), pointer.size());
    std::string token;
    for (std::size_t i = start; i < end; ++i) {
      // Decoded in one pass, so a decoded character is not read again: "~01" becomes "~1", not
      // "/". A "~" before anything else is kept as it is.
      if (pointer[i] == '~' && i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token.push_back(pointer[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        token.push_back(pointer[i]);
      }
    }
    if (current->is_object()) {
      auto found = current->find(token);
      if (found == current->end()) return nullptr;
      current = &*found;
    } else if (current->is_array()) {
      // An index is plain digits without a leading zero, so "0" and "12" pass and "01" does not.
      // At most 18 digits keep std::stoull from going out of range and throwing.
      if (token.empty() || token.size() > 18 || token.find_first_not_of("0123456789") != std::string::npos ||
          (token.size() > 1 && token.front() == '0')) {
        return nullptr;
      }
      const std::size_t index = std::stoull(token);
      if (index >= current->size()) return nullptr;
      current = &(*current)[index];
    } else {
      return nullptr;
    }
    if (end >= pointer.size()) return current;
    start = end + 1;
  }
}

const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json kNull;
  const Json* member = json_member(&object, key);
  return member != nullptr ? *member : kNull;
}

SortedObjectBuilder::SortedObjectBuilder() : object_(Json::object()) {}

SortedObjectBuilder& SortedObjectBuilder::add(std::string key, Json value) {
  auto& map = object_.get_ref<Json::object_t&>();
  // The hint at the end makes ascending keys cheap; a repeated key replaces the earlier value.
  map.insert_or_assign(map.end(), std::move(key), std::move(value));
  return *this;
}

const Json* array_member(const Json& object, std::string_view key) {
  const Json* member = json_member(&object, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

Json* array_member_mut(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? &*found : nullptr;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::int64_t whole_member(const Json& object, std::string_view key) {
  return json_whole_i64(json_member(&object, key)).value_or(0);
}

Json whole_number(std::int64_t value) { return value >= 0 ? Json(static_cast<std::uint64_t>(value)) : Json(value); }

std::int64_t saturating_add_i64(std::int64_t left, std::int64_t right) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(left, right, &sum)) return sum;
  // A sum overflows only when both numbers have the same sign, so the sign of `right` tells which
  // end was passed.
  return right > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub_i64(std::int64_t left, std::int64_t right) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(left, right, &difference)) return difference;
  // Subtracting a negative number can only overflow upwards, so the test is the reverse of the one
  // for sums.
  return right < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace vantor::manuscript_package::json_values
