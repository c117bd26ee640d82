#pragma once

#include <string>
#include <string_view>

namespace vantor {

// Standard Base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
std::string encode_base64(std::string_view bytes);

}  // namespace vantor
