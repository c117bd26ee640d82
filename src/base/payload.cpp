/*
 * Reads typed fields out of a JSON payload, turning a missing key or unusable value into an absent
 * result instead of an error. Lookups share one helper that points into the payload; text then
 * goes through trimming, counts through a sign check and clamping. Paging closes a loop: the
 * decimal offset written for one page is what the page reader parses from the next request.
 */
#include "base/payload.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor {

namespace {

// The pointer refers into `payload`, so it holds only while the payload lives unchanged.
const Json* member(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto found = payload.find(key);
  return found == payload.end() ? nullptr : &*found;
}

}  // namespace

std::optional<Json> payload_field(const Json& payload, std::string_view key) {
  if (const Json* value = member(payload, key)) return *value;
  return std::nullopt;
}

std::optional<std::string> payload_string(const Json& payload, std::string_view key) {
  const Json* value = member(payload, key);
  if (!value) return std::nullopt;
  return payload_value_as_string(*value);
}

// A blank or non-string value does not end the search: for keys a, b and {"a": " ", "b": "x"} the
// result is "x".
std::optional<std::string> first_payload_string(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = payload_string(payload, key)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> payload_value_as_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = trim_text(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> normalize_string(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  return payload_value_as_string(*value);
}

std::optional<std::string> normalize_optional_string(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_text(*value);
  if (trimmed.empty()) return std::nullopt;
  // Equal sizes mean nothing was trimmed, so the text is handed back without building a second
  // string.
  if (trimmed.size() == value->size()) return value;
  return std::string(trimmed);
}

std::optional<std::size_t> payload_count(const Json& payload, std::string_view key) {
  const Json* value = member(payload, key);
  if (value == nullptr) return std::nullopt;
  // Tested first because is_number_integer also holds for unsigned values, and one above the int64
  // range would read as negative below.
  if (value->is_number_unsigned()) return static_cast<std::size_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::size_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::size_t parse_usize_arg(const Json& payload, std::string_view key, std::size_t fallback,
                            std::size_t maximum) {
  // With fallback 50 and maximum 200, 500 gives 200, -3 gives 50 and 0 gives 1. A zero fallback
  // also ends as 1.
  const std::size_t count = payload_count(payload, key).value_or(fallback);
  if (count == 0) return 1;
  return std::min(count, maximum);
}

std::optional<ListPageRequest> payload_list_page(const Json& payload, std::size_t fallback, std::size_t maximum) {
  const Json* cursor = member(payload, "cursor");
  // A key holding null still counts as named, so {"cursor": null} asks for a page from offset 0.
  if (cursor == nullptr && member(payload, "limit") == nullptr) return std::nullopt;
  ListPageRequest page;
  page.limit = parse_usize_arg(payload, "limit", fallback, maximum);
  if (cursor != nullptr) {
    std::optional<std::int64_t> offset;
    if (cursor->is_string()) offset = parse_i64_decimal(trim_text(cursor->get_ref<const std::string&>()));
    else if (cursor->is_number_integer()) offset = cursor->get<std::int64_t>();
    // Negative offsets, and unsigned ones that wrap to negative, leave the page at the start.
    if (offset && *offset > 0) page.offset = static_cast<std::size_t>(*offset);
  }
  return page;
}

Json next_list_cursor(const ListPageRequest& page, std::size_t returned, std::size_t total) {
  // Offset 20 with 10 returned of 35 gives "30"; the next page returns 5, reaches 35 and gives
  // null.
  const std::size_t reached = page.offset + returned;
  return reached < total ? Json(std::to_string(reached)) : Json(nullptr);
}

}  // namespace vantor
