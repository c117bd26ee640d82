// src/tools/catalog/text.h
#pragma once

#include <string_view>

namespace vantor::tools::catalog {

// The text without the Unicode white space (the White_Space property: ASCII blanks and
// controls \t \n \v \f \r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) at both ends. Bytes that are not valid UTF-8 count as
// ordinary characters.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vantor::tools::catalog
