#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {

// Standard Base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
std::string encode_base64(std::string_view bytes);

// Whether a decoder demands the canonical "=" padding or refuses any.
enum class Base64Padding { required, forbidden };

// Strict standard-alphabet decoding: no white space, no data-URL prefix, and the unused
// bits of the last symbol must be zero. A fault is described as "Invalid symbol <byte>,
// offset <n>.", "Invalid input length.", "Invalid last symbol <byte>, offset <n>." or
// "Invalid padding".
Result<std::string> decode_base64(std::string_view text, Base64Padding padding);

// Canonical padding first, else no padding at all; when both fail, the unpadded
// decoder's fault.
Result<std::string> decode_base64_padded_or_unpadded(std::string_view text);

}  // namespace vantor
