/*
 * Hashes a byte stream fed in pieces, gathering bytes into little-endian 64-bit blocks and mixing
 * each full block into four state words. Bytes that do not fill a block wait in the tail until
 * later writes complete it or finish() folds them in. How the input is split between writes leaves
 * no trace: "ab" then "c" hashes like "abc".
 */
#include "base/siphash.h"

#include <fmt/format.h>

namespace vantor {
namespace {

// `bits` must stay within 1 to 63, since shifting a 64-bit value by 64 is undefined.
constexpr std::uint64_t rotl64(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

}  // namespace

SipHasher::SipHasher(std::uint64_t key0, std::uint64_t key1, int compression_rounds,
                     int finalization_rounds)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL),
      compression_rounds_(compression_rounds),
      finalization_rounds_(finalization_rounds) {}

SipHasher SipHasher::sip13() { return SipHasher(0, 0, 1, 3); }

// Changes its arguments in place and names each several times, so pass plain variables.
#define VANTOR_SIPROUND(v0, v1, v2, v3) \
  do {                                  \
    v0 += v1;                           \
    v1 = rotl64(v1, 13);                \
    v1 ^= v0;                           \
    v0 = rotl64(v0, 32);                \
    v2 += v3;                           \
    v3 = rotl64(v3, 16);                \
    v3 ^= v2;                           \
    v0 += v3;                           \
    v3 = rotl64(v3, 21);                \
    v3 ^= v0;                           \
    v2 += v1;                           \
    v1 = rotl64(v1, 17);                \
    v1 ^= v2;                           \
    v2 = rotl64(v2, 32);                \
  } while (false)

void SipHasher::compress(std::uint64_t block) {
  v3_ ^= block;
  for (int round = 0; round < compression_rounds_; ++round) VANTOR_SIPROUND(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher::write_byte(std::uint8_t byte) {
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_length_);
  ++total_length_;
  if (++tail_length_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_length_ = 0;
  }
}

void SipHasher::write(std::string_view bytes) {
  std::size_t pos = 0;
  // Fill the pending block byte by byte, then take whole blocks at once.
  while (pos < bytes.size() && tail_length_ != 0) {
    write_byte(static_cast<std::uint8_t>(bytes[pos++]));
  }
  // The tail is empty here unless the input ran out, so whole blocks can bypass it.
  while (bytes.size() - pos >= 8) {
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i) {
      // The inner cast keeps a negative char from sign-extending over the other bytes.
      block |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[pos + i])) << (8 * i);
    }
    compress(block);
    total_length_ += 8;
    pos += 8;
  }
  while (pos < bytes.size()) write_byte(static_cast<std::uint8_t>(bytes[pos++]));
}

void SipHasher::write_u64_le(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t SipHasher::finish() const {
  // Working on copies leaves the state open to further writes.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes are pending, so the top byte is free for the length modulo 256: "abc"
  // gives 0x0300000000636261.
  const std::uint64_t last = tail_ | ((total_length_ & 0xff) << 56);
  v3 ^= last;
  for (int round = 0; round < compression_rounds_; ++round) VANTOR_SIPROUND(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int round = 0; round < finalization_rounds_; ++round) VANTOR_SIPROUND(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

#undef VANTOR_SIPROUND

std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace vantor
