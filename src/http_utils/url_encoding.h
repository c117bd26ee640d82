#pragma once

#include <string>
#include <string_view>

namespace vantor::http_utils {

// Every byte but the URL's unreserved characters (ASCII letters, digits and "-", ".",
// "_", "~") as "%" and two upper-case hexadecimal digits, over the text's UTF-8 bytes:
// the text is then safe as one path segment or one query value.
std::string percent_encode_url_component(std::string_view text);

}  // namespace vantor::http_utils
