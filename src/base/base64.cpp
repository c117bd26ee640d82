#include "base/base64.h"

#include <openssl/evp.h>

namespace vantor {

std::string encode_base64(std::string_view bytes) {
  if (bytes.empty()) return {};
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

}  // namespace vantor
