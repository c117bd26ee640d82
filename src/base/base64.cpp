/*
 * Converts between raw bytes and Base64 text, encoding through OpenSSL and decoding by hand so
 * that each fault can be reported with its byte and offset. Decoding strips the padding first,
 * then shifts symbols through a bit accumulator, and checks the leftover bits last. No state is
 * kept between calls.
 */
#include "base/base64.h"

#include <cstdint>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace vantor {

std::string encode_base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The extra byte holds the NUL that EVP_EncodeBlock writes after its output; the next chunk
  // overwrites it, and the final resize drops the last one.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock takes an int length; encode in chunks that are a multiple of three
  // bytes so the pieces join into one padded text.
  constexpr std::size_t kChunk = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    const std::size_t length = std::min(kChunk, bytes.size() - offset);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(length)));
  }
  encoded.resize(written);
  return encoded;
}

namespace {

int base64_symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Going through unsigned char reports bytes from 0x80 up as 128 to 255, not as negatives.
int byte_value(char c) { return static_cast<int>(static_cast<unsigned char>(c)); }

}  // namespace

Result<std::string> decode_base64(std::string_view text, Base64Padding padding) {
  const bool padded = padding == Base64Padding::required;
  std::size_t data_length = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return fail("Invalid input length.");
    // At most two "=" close a padded text; a third one counts as a bad symbol below.
    while (data_length > 0 && text.size() - data_length < 2 && text[data_length - 1] == '=') --data_length;
  }
  std::string out;
  out.reserve(data_length / 4 * 3 + 3);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    const int value = base64_symbol_value(text[i]);
    if (value < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", byte_value(text[i]), i));
    // Old bits may overflow off the top: fewer than eight are ever pending.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  // One symbol over carries six bits, too few for a byte.
  if (data_length % 4 == 1) return fail("Invalid input length.");
  if (padded && text.size() - data_length != (4 - data_length % 4) % 4) return fail("Invalid padding");
  // "QR==" yields "A" with 0001 left over, so it fails with symbol 82, offset 1.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    return fail(fmt::format("Invalid last symbol {}, offset {}.", byte_value(text[data_length - 1]), data_length - 1));
  }
  return out;
}

Result<std::string> decode_base64_padded_or_unpadded(std::string_view text) {
  // For "QR==" the second attempt's fault is returned: symbol 61 ("="), offset 2.
  if (auto padded = decode_base64(text, Base64Padding::required)) return padded;
  return decode_base64(text, Base64Padding::forbidden);
}

}  // namespace vantor
