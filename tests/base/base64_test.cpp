/*
 * Checks the base64 decoder by exact bytes and exact error texts, then feeds the encoder's output
 * back through it. The padded-or-unpadded entry point is tested apart from the modes that require
 * or forbid padding.
 */
#include "base/base64.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(Base64Decode, PaddedThenUnpaddedAcceptsCanonicalTextsOnly) {
  struct Case {
    std::string_view text;
    bool ok;
    // Decoded bytes when `ok` is true, otherwise the full error message.
    std::string_view bytes_or_fault;
  };
  for (const Case& c : {
           // Messages give the symbol's decimal character code and its zero-based offset, so 61 is
           // `=`. In "aGl" three symbols carry 18 bits for two bytes; `l` has value 37, whose low
           // two bits are 01, and a canonical text needs those spare bits to be zero.
           Case{"", true, ""},
           Case{"aGk=", true, "hi"},
           Case{"aGk", true, "hi"},           // padding left out
           Case{"aGVsbG8=", true, "hello"},
           Case{"aGVsbG8", true, "hello"},
           Case{"+/8=", true, "\xfb\xff"},
           Case{"aGk==", false, "Invalid symbol 61, offset 3."},  // the unpadded decoder speaks
           Case{"aGl=", false, "Invalid symbol 61, offset 3."},
           Case{"aGk =", false, "Invalid symbol 32, offset 3."},
           Case{"data:image/png;base64,aGk=", false, "Invalid symbol 58, offset 4."},
           Case{"aGVsbG8\n", false, "Invalid symbol 10, offset 7."},
           Case{"a", false, "Invalid input length."},
           Case{"aGl", false, "Invalid last symbol 108, offset 2."},
           Case{"-_8", false, "Invalid symbol 45, offset 0."},  // URL-safe alphabet is not standard
       }) {
    auto decoded = decode_base64_padded_or_unpadded(c.text);
    // Fatal, since the branches below read either the value or the error.
    ASSERT_EQ(decoded.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*decoded, c.bytes_or_fault) << c.text;
    } else {
      EXPECT_EQ(decoded.error().message(), c.bytes_or_fault) << c.text;
    }
  }
}

TEST(Base64Decode, EachModeKeepsToItsPaddingRule) {
  EXPECT_EQ(decode_base64("aGk", Base64Padding::required).error().message(), "Invalid input length.");
  EXPECT_EQ(decode_base64("aGk=", Base64Padding::forbidden).error().message(), "Invalid symbol 61, offset 3.");
  EXPECT_EQ(decode_base64("aGk=", Base64Padding::required).value(), "hi");
}

TEST(Base64Decode, RoundTripsEveryByteValueThroughTheEncoder) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // The three lengths leave remainders 1, 0 and 2 when divided by three, so the encodings end in
  // two, no and one `=`.
  for (std::size_t cut : {256u, 255u, 254u}) {
    const std::string part = bytes.substr(0, cut);
    std::string encoded = encode_base64(part);
    EXPECT_EQ(decode_base64_padded_or_unpadded(encoded).value(), part);
    while (encoded.ends_with('=')) encoded.pop_back();
    EXPECT_EQ(decode_base64_padded_or_unpadded(encoded).value(), part);
  }
}

}  // namespace
}  // namespace vantor
