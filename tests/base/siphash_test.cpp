/*
 * Checks the streaming hasher against fixed digests and against itself. Bytes go in through the
 * write calls and finish gives the 64-bit digest, which depends on the bytes and their order but
 * not on how they were split between calls. The 2-4 variant is compared with reference vectors,
 * and the 1-3 variant with two known values.
 */
#include "base/siphash.h"

#include <string>

#include <gtest/gtest.h>

namespace vantor {
namespace {

// The reference SipHash-2-4 outputs for the key 00 01 .. 0f and the messages
// (empty), 00, 00 01, ..., 00 01 .. 3e.
constexpr std::uint64_t kReference24[64] = {
    0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
    0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
    0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
    0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
    0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
    0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
    0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
    0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
    0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
    0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
    0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
    0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
    0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};

TEST(SipHash, MatchesTheReferenceVectorsOfSipHash24) {
  std::string message;
  for (int length = 0; length < 64; ++length) {
    // The key bytes 00 to 0f are passed as two little-endian words, so byte 00 is the lowest byte
    // of the first word. The last two arguments are the compression and finalization rounds.
    SipHasher hasher(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4);
    hasher.write(message);
    EXPECT_EQ(hasher.finish(), kReference24[length]) << "length " << length;
    // The byte is added after the comparison, so at index n the message holds the n bytes 00 to
    // n-1; at index 0 it is empty.
    message.push_back(static_cast<char>(length));
  }
}

TEST(SipHash, Sip13WithZeroKeyGivesTheKnownValues) {
  SipHasher abc = SipHasher::sip13();
  abc.write("abc");
  // The single byte joins the same stream, so the digest covers the four bytes 61 62 63 ff.
  abc.write_byte(0xff);
  EXPECT_EQ(hex16(abc.finish()), "ef09e0f4895a251d");
  EXPECT_EQ(hex16(SipHasher::sip13().finish()), "d1fba762150c532c");
}

TEST(SipHash, FeedingInPiecesEqualsFeedingAtOnce) {
  std::string message;
  // Multiplying by 7 gives bytes above 0x7f from i = 19 (133) on, so a char that is sign-extended
  // while being packed into a word would change the digest.
  for (int i = 0; i < 41; ++i) message.push_back(static_cast<char>(i * 7));
  SipHasher whole = SipHasher::sip13();
  whole.write(message);
  // SipHash works on eight-byte blocks: 7, 8 and 9 cut around the first block's end, while 0 and
  // 41 leave one piece empty.
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 20u, 41u}) {
    SipHasher pieces = SipHasher::sip13();
    pieces.write(std::string_view(message).substr(0, cut));
    pieces.write(std::string_view(message).substr(cut));
    // The digest of whole is asked for again on each round, so finish must leave the hasher's
    // state as it was.
    EXPECT_EQ(pieces.finish(), whole.finish()) << "cut at " << cut;
  }
  SipHasher counted = SipHasher::sip13();
  // The lowest byte goes in first, so this number equals the bytes 01 to 08 in rising order.
  counted.write_u64_le(0x0807060504030201ULL);
  SipHasher bytes = SipHasher::sip13();
  bytes.write("\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(counted.finish(), bytes.finish());
}

TEST(SipHash, HexIsZeroPadded) {
  EXPECT_EQ(hex16(0x1a), "000000000000001a");
  EXPECT_EQ(hex16(~0ULL), "ffffffffffffffff");
}

}  // namespace
}  // namespace vantor
