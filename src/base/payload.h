#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor {

// Readers of the JSON payload of a channel request or a tool call. Keys are compared
// exactly (case-sensitive, untrimmed). "Trimmed" and "blank" follow trim_text.

// The value under the key, of any kind (null included); absent when the payload is not
// an object or has no such key.
std::optional<Json> payload_field(const Json& payload, std::string_view key);

// The trimmed text under the key; absent when the payload is not an object, the key is
// missing, the value is not a string, or the text is blank.
std::optional<std::string> payload_string(const Json& payload, std::string_view key);

// `payload_string` of the first key, in the order given, that holds a non-blank text.
std::optional<std::string> first_payload_string(const Json& payload, std::initializer_list<std::string_view> keys);

// The trimmed text of a non-blank string value; absent for anything else (numbers and
// booleans are not converted).
std::optional<std::string> payload_value_as_string(const Json& value);

// As payload_value_as_string; absent when no value is given.
std::optional<std::string> normalize_string(const std::optional<Json>& value);

// The trimmed copy of a text that is not blank, else absent.
std::optional<std::string> normalize_optional_string(std::optional<std::string> value);

// The value under the key when it is a JSON integer of 0 or more; absent for a negative
// number, a fraction, a text or anything else.
std::optional<std::size_t> payload_count(const Json& payload, std::string_view key);

// An unsigned count from the payload: the value under the key when it is a JSON number
// holding a non-negative integer, else `fallback`; 0 becomes 1 and anything larger than
// `maximum` becomes `maximum`.
std::size_t parse_usize_arg(const Json& payload, std::string_view key, std::size_t fallback,
                            std::size_t maximum);

// The page of a long list a channel was asked for: from `offset` (the decimal text a
// previous page gave as "nextCursor" under "cursor"; 0 when absent or unreadable), at
// most `limit` entries (the "limit" count, `fallback` when absent, 0 counts as 1, capped
// at `maximum`). Absent when the payload names neither key: the channel then answers its
// whole list as it always did.
struct ListPageRequest {
  std::size_t offset = 0;
  std::size_t limit = 0;
};
std::optional<ListPageRequest> payload_list_page(const Json& payload, std::size_t fallback, std::size_t maximum);

// The "nextCursor" of a page: the offset after its last entry as decimal text, or null
// when the page reached the end of the list.
Json next_list_cursor(const ListPageRequest& page, std::size_t returned, std::size_t total);

}  // namespace vantor
