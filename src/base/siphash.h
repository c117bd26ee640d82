#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

// SipHash with a configurable number of compression and finalization rounds, fed
// incrementally. SipHash-1-3 with a zero key is what the fingerprints of tool plans and
// MCP inventories use: it is fast and stable across runs and builds, and none of its
// uses needs a secret key.
class SipHasher {
 public:
  SipHasher(std::uint64_t key0, std::uint64_t key1, int compression_rounds,
            int finalization_rounds);

  // SipHash-1-3 with both key halves zero.
  static SipHasher sip13();

  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  // The value as 8 bytes, little-endian.
  void write_u64_le(std::uint64_t value);

  // The hash of everything written so far. The hasher may still be fed afterwards.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;      // the bytes of the unfinished block, little-endian
  std::size_t tail_length_ = 0;
  std::uint64_t total_length_ = 0;
  int compression_rounds_;
  int finalization_rounds_;
};

// The 64-bit value as 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t value);

}  // namespace vantor
