#pragma once

#include <string>
#include <string_view>

namespace vantor::web_search {

// One URL query value, percent-encoded byte by byte over its UTF-8 bytes: ASCII letters,
// digits and "-", ".", "_", "~" stay; a space becomes "%20"; every other byte becomes
// "%" and two upper-case hexadecimal digits.
std::string url_encode_component(std::string_view text);

}  // namespace vantor::web_search
