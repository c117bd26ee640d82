// src/http_utils/text.h
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/payload.h"

namespace vantor::http_utils::text {

// Both ends without white space (ASCII white space and the Unicode spaces that
// configuration texts pasted from elsewhere tend to carry).
std::string_view trim(std::string_view text);
std::string trim_copy(std::string_view text);
// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
// Full Unicode lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string unicode_lower(std::string_view text);
bool contains(std::string_view text, std::string_view needle);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Number of Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text);
// The first `count` Unicode scalar values.
std::string first_chars(std::string_view text, std::size_t count);
// Every trailing "/" removed.
std::string strip_trailing_slashes(std::string_view text);

// The settings-text rule: the trimmed, non-blank text under a key of an object.
using vantor::payload_string;

// Current time as decimal epoch milliseconds (0 before 1970).
std::string now_iso();

}  // namespace vantor::http_utils::text
