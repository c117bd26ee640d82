#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small UTF-8 text helpers of the logging code.
namespace vantor::logging::text_util {

// Removes Unicode white space from both ends.
std::string_view trim(std::string_view text);

// The number of characters (Unicode scalar values) in UTF-8 text.
std::size_t char_count(std::string_view text);

// The text when it has at most `limit` characters, else its first `limit` characters
// followed by "...".
std::string truncate_chars(std::string_view text, std::size_t limit);

}  // namespace vantor::logging::text_util
