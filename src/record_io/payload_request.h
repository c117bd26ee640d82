#pragma once

// Reading a request whose channel takes its keys one by one, as the payload accessors
// do (`payload_string`, a count that is a non-negative whole number, a keyed object):
// a value of another kind under such a key, or any key of a payload that is no object,
// is no value at all, and the key counts as missing, so it takes the channel's default
// or its "missing" answer; so is a value that is no list for a list, or no object for a
// record. A list of texts keeps its text elements and passes over the others. The request record and its Schema are those of
// record_io/request.h; fields of any other type (lists, free values, records) are read
// by its rules.
//
// Include this header only in .cpp files: it pulls in the whole JSON library.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "record_io/request.h"

namespace vantor::record_io {

namespace payload_request_detail {

// Whether `value` is of the kind a field of type M takes; true for the types this rule
// leaves to the request reader.
template <class M>
bool of_the_kind(const Json& value) {
  if constexpr (IsOptional<M>::value) {
    return of_the_kind<typename M::value_type>(value);
  } else if constexpr (std::is_same_v<M, std::string>) {
    return value.is_string();
  } else if constexpr (std::is_same_v<M, bool>) {
    return value.is_boolean();
  } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  } else if constexpr (std::is_integral_v<M>) {
    // A whole number beyond the field's range is no value of it either.
    if (!value.is_number_integer()) return false;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<M>::max());
    const std::int64_t number = value.get<std::int64_t>();
    return number >= static_cast<std::int64_t>(std::numeric_limits<M>::min()) &&
           number <= static_cast<std::int64_t>(std::numeric_limits<M>::max());
  } else if constexpr (std::is_floating_point_v<M>) {
    // Any JSON number; a number written as text is none.
    return value.is_number();
  } else if constexpr (std::is_same_v<M, JsonObject>) {
    return value.is_object();
  } else if constexpr (request_detail::IsVector<M>::value) {
    return value.is_array();
  } else if constexpr (requires { Schema<M>::fields; }) {
    return value.is_object();
  } else {
    return true;
  }
}

}  // namespace payload_request_detail

// A payload that is no object has none of the keys.
template <class R>
Result<R> read_payload_request(const Json& payload) {
  if (!payload.is_object()) return read_request<R>(Json::object());
  Json kept = payload;
  auto drop = [&](std::string_view key, auto member) {
    using M = std::decay_t<decltype(std::declval<R&>().*member)>;
    if (key.empty()) return;
    auto found = kept.find(std::string(key));
    if (found == kept.end() || found->is_null()) return;
    if (!payload_request_detail::of_the_kind<M>(*found)) {
      kept.erase(found);
      return;
    }
    // A list of texts keeps its text elements; the others are passed over.
    if constexpr (std::is_same_v<M, std::vector<std::string>> || std::is_same_v<M, std::optional<std::vector<std::string>>>) {
      Json texts = Json::array();
      for (const Json& element : *found) {
        if (element.is_string()) texts.push_back(element);
      }
      *found = std::move(texts);
    }
  };
  std::apply(
      [&](const auto&... field) {
        ((drop(field.key, field.member), drop(field.alias, field.member)), ...);
      },
      Schema<R>::fields);
  return read_request<R>(kept);
}

}  // namespace vantor::record_io
