// src/knowledge_index/hybrid.cpp
#include "knowledge_index/hybrid.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/json.h"
#include "base/json_cursor.h"
#include "base/text_helpers.h"
#include "media_generation/embeddings.h"

namespace vantor::knowledge_index::hybrid {
namespace {

struct GlossaryRule {
  std::string_view key;
  std::array<std::string_view, 2> terms;  // an empty second term is not appended
};

// Tried in this order; each key found in the query appends its terms.
constexpr std::array<GlossaryRule, 11> kGlossary{{
    {"contract", {"合同", "协议"}},
    {"breach", {"违约", ""}},
    {"remedy", {"救济", "赔偿"}},
    {"termination", {"解除", "终止"}},
    {"employment", {"劳动", "雇佣"}},
    {"confidentiality", {"保密", ""}},
    {"合同", {"contract", "agreement"}},
    {"违约", {"breach", ""}},
    {"救济", {"remedy", ""}},
    {"解除", {"termination", ""}},
    {"劳动", {"employment", "labor"}},
}};

// Reads a JSON array of numbers; false for anything else, trailing text included.
bool read_number_array(std::string_view text, std::vector<double>& numbers) {
  JsonCursor cursor(text);
  cursor.skip_whitespace();
  if (cursor.at_end() || cursor.peek() != '[' || !cursor.enter()) return false;
  cursor.skip_whitespace();
  if (!cursor.at_end() && cursor.peek() == ']') {
    cursor.advance();
  } else {
    Json number;
    while (true) {
      cursor.skip_whitespace();
      if (cursor.at_end() || !(cursor.peek() == '-' || (cursor.peek() >= '0' && cursor.peek() <= '9'))) return false;
      if (!cursor.parse_number(number)) return false;
      numbers.push_back(number.get<double>());
      cursor.skip_whitespace();
      if (cursor.at_end()) return false;
      const char next = cursor.peek();
      cursor.advance();
      if (next == ']') break;
      if (next != ',') return false;
    }
  }
  cursor.leave();
  return cursor.expect_end();
}

// The length of the JSON number at the start of `text` (the grammar the cursor reads:
// an optional minus, no leading zeros, an optional fraction and exponent), 0 when there
// is none.
std::size_t json_number_length(std::string_view text) {
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at >= text.size()) return 0;
  if (text[at] == '0') {
    ++at;
  } else if (digits() == 0) {
    return 0;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (digits() == 0) return 0;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return 0;
  }
  return at;
}

// The vectors as this program writes them: "[", numbers split by single commas, "]",
// no white space. Each number is read to the nearest double, as the whole parse reads it.
// False for anything else, which then takes the whole parse.
bool read_compact_number_array(std::string_view text, std::vector<double>& numbers) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  std::string_view rest = text.substr(1, text.size() - 2);
  if (rest.empty()) return true;
  while (true) {
    const std::size_t length = json_number_length(rest);
    if (length == 0) return false;
    double value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value);
    if (error != std::errc() || end != rest.data() + length || std::isinf(value)) return false;
    numbers.push_back(value);
    if (length == rest.size()) return true;
    if (rest[length] != ',') return false;
    rest.remove_prefix(length + 1);
  }
}

// Powers of ten up to 10^22 are exact doubles; a product or quotient of two exact doubles
// is rounded once, which is the nearest double to the decimal.
constexpr std::array<double, 23> kExactDoublePowers{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kLargestExactDoubleInteger = std::uint64_t{1} << 53;

// The x87 extended format holds 10^k exactly up to 10^27 (5^27 is below 2^64), and any
// 19-digit integer. Its 64-bit significand is read to tell a doubtful rounding apart.
constexpr bool kExtendedLongDouble =
    std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384;
constexpr std::array<long double, 28> kExactExtendedPowers{
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
    1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// The nearest double to `mantissa` × 10^`exponent` (ties to even, as from_chars reads a
// number), when one or two roundings settle it; nothing when they cannot, and for a value
// outside the normal range of doubles.
std::optional<double> nearest_double(std::uint64_t mantissa, int exponent) {
  if (mantissa == 0) return 0.0;
  if (mantissa <= kLargestExactDoubleInteger && exponent >= -22 && exponent <= 22) {
    const auto exact = static_cast<double>(mantissa);
    return exponent >= 0 ? exact * kExactDoublePowers[static_cast<std::size_t>(exponent)]
                         : exact / kExactDoublePowers[static_cast<std::size_t>(-exponent)];
  }
  if constexpr (kExtendedLongDouble) {
    if (exponent < -27 || exponent > 27) return std::nullopt;
    const auto exact = static_cast<long double>(mantissa);
    const long double extended = exponent >= 0 ? exact * kExactExtendedPowers[static_cast<std::size_t>(exponent)]
                                               : exact / kExactExtendedPowers[static_cast<std::size_t>(-exponent)];
    if (!(extended >= static_cast<long double>(std::numeric_limits<double>::min()) &&
          extended <= static_cast<long double>(std::numeric_limits<double>::max()))) {
      return std::nullopt;
    }
    // Rounding the 64-bit result again to 53 bits gives the nearest double unless the
    // first rounding landed exactly halfway between two doubles: its 11 dropped bits are
    // then 10000000000, and which way the decimal itself lies is no longer known.
    std::uint64_t significand = 0;
    std::memcpy(&significand, &extended, sizeof significand);
    if ((significand & 0x7FF) == 0x400) return std::nullopt;
    return static_cast<double>(extended);
  }
  return std::nullopt;
}

// The eight bytes at `text` as one word, the first byte lowest on a little-endian machine.
std::uint64_t word_at(const char* text) {
  std::uint64_t word = 0;
  std::memcpy(&word, text, sizeof word);
  return word;
}

// Whether the eight bytes of `word`, read little-endian from the text, are all decimal
// digits.
bool all_digits(std::uint64_t word) {
  return ((word & 0xF0F0F0F0F0F0F0F0) | (((word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}

// The value of eight digits read as one little-endian word, the first byte the highest
// digit: the bytes are folded pairwise, as eight steps of value * 10 + digit would give.
std::uint64_t eight_digit_value(std::uint64_t word) {
  word -= 0x3030303030303030;
  word = (word * 10) + (word >> 8);
  return (((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

// Whether the eight bytes at `text` are all decimal digits, and their value when they are.
bool eight_digits(const char* text, std::uint64_t& value) {
  const std::uint64_t word = word_at(text);
  if (!all_digits(word)) return false;
  value = eight_digit_value(word);
  return true;
}

// Reads the digits from `at` into `mantissa` while it has room for them: at most 19
// digits in all, which a 64-bit integer always holds. Every digit is passed over; `digits`
// counts them, `overflow` tells that some were not kept.
void read_digits(const char*& at, const char* end, std::uint64_t& mantissa, int& digits, bool& overflow) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t eight = 0;
    while (digits + 8 <= 19 && end - at >= 8 && eight_digits(at, eight)) {
      mantissa = mantissa * 100000000 + eight;
      digits += 8;
      at += 8;
    }
  }
  while (at < end && *at >= '0' && *at <= '9') {
    if (digits < 19) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at - '0');
    } else {
      overflow = true;
    }
    ++digits;
    ++at;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One number of the JSON grammar at `at` (an optional minus, no leading zeros, an optional
// fraction and exponent), read to the nearest double as from_chars reads it; `at` is left
// after it. False when there is no such number there or it reads out of range.
bool read_number(const char*& at, const char* end, double& value) {
  const char* const start = at;
  const bool negative = at < end && *at == '-';
  if (negative) ++at;
  if (at == end || !is_digit(*at)) return false;
  std::uint64_t mantissa = 0;
  int digits = 0;
  bool overflow = false;
  if (*at == '0') {
    ++at;
  } else {
    read_digits(at, end, mantissa, digits, overflow);
  }
  int exponent = 0;
  if (at < end && *at == '.') {
    ++at;
    if (at == end || !is_digit(*at)) return false;
    const int whole_digits = digits;
    read_digits(at, end, mantissa, digits, overflow);
    exponent = -(digits - whole_digits);
  }
  if (at < end && (*at == 'e' || *at == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < end && (*at == '+' || *at == '-')) exponent_negative = *at++ == '-';
    if (at == end || !is_digit(*at)) return false;
    int written = 0;
    while (at < end && is_digit(*at)) {
      // Far beyond any double's range already; the exact value no longer matters.
      if (written < 100000) written = written * 10 + (*at - '0');
      ++at;
    }
    exponent += exponent_negative ? -written : written;
  }
  if (!overflow) {
    if (auto nearest = nearest_double(mantissa, exponent)) {
      value = negative ? -*nearest : *nearest;
      return true;
    }
  }
  const auto [stop, error] = std::from_chars(start, at, value);
  return error == std::errc() && stop == at && !std::isinf(value);
}

// 5^-k for k = 1..19 as 128 bits with the top bit set, rounded up: 2^(127 + z) / 5^k with
// z the least for which 2^z >= 5^k. The top half of a mantissa's product with it holds the
// binary digits of mantissa / 10^k, and the bottom half tells when those are too close to
// a rounding boundary to trust.
struct Wide {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};
constexpr std::array<Wide, 20> reciprocal_five_powers() {
  std::array<Wide, 20> powers{};
  std::uint64_t five = 1;
  for (int k = 1; k < 20; ++k) {
    five *= 5;
    int z = 0;
    while ((std::uint64_t{1} << z) < five) ++z;
    // Long division, a bit at a time: what is left stays below twice the divisor.
    unsigned __int128 quotient = 0;
    std::uint64_t left = 0;
    for (int bit = 127 + z; bit >= 0; --bit) {
      left = left * 2 + (bit == 127 + z ? 1 : 0);
      quotient <<= 1;
      if (left >= five) {
        left -= five;
        quotient |= 1;
      }
    }
    quotient += 1;
    powers[static_cast<std::size_t>(k)] = {static_cast<std::uint64_t>(quotient >> 64),
                                           static_cast<std::uint64_t>(quotient)};
  }
  return powers;
}
constexpr std::array<Wide, 20> kReciprocalFivePowers = reciprocal_five_powers();

// The nearest double to `mantissa` / 10^`k` (1 <= k <= 19) from the product with 5^-k
// alone (Eisel and Lemire's method), without the rounding steps of `nearest_double`;
// nothing in the rare case the product cannot decide the last bit. A zero mantissa gives
// some positive double, which the caller drops.
std::optional<double> nearest_double_of_fraction(std::uint64_t mantissa, int k) {
  const int leading = std::countl_zero(mantissa | 1);
  const std::uint64_t normal = mantissa << leading;
  const Wide& power = kReciprocalFivePowers[static_cast<std::size_t>(k)];
  const unsigned __int128 first = static_cast<unsigned __int128>(normal) * power.high;
  auto high = static_cast<std::uint64_t>(first >> 64);
  auto low = static_cast<std::uint64_t>(first);
  // The 9 bits below the 55 kept are all ones: the low half of the power may carry into
  // them.
  if ((high & 0x1FF) == 0x1FF) {
    const unsigned __int128 second = static_cast<unsigned __int128>(normal) * power.low;
    const auto carry_in = static_cast<std::uint64_t>(second >> 64);
    low += carry_in;
    if (carry_in > low) ++high;
    if ((high & 0x1FF) == 0x1FF && low == ~std::uint64_t{0}) return std::nullopt;
  }
  const int top = static_cast<int>(high >> 63);
  const int shift = top + 9;
  std::uint64_t significand = high >> shift;
  // floor(log2(10^-k)) + 63, by a fixed-point log2(10), exact over this range.
  int biased_exponent = ((217706 * -k) >> 16) + 63 + top - leading + 1023;
  if (biased_exponent <= 0) return std::nullopt;
  // Exactly halfway between two doubles: ties go to even, which this rounding up would
  // miss. No decimal of 19 or fewer fraction digits lies there; this is only a guard.
  if (low <= 1 && (significand & 3) == 1 && (significand << shift) == high) return std::nullopt;
  significand += significand & 1;
  significand >>= 1;
  if (significand >= (std::uint64_t{2} << 52)) {
    significand = std::uint64_t{1} << 52;
    ++biased_exponent;
  }
  significand &= ~(std::uint64_t{1} << 52);
  const std::uint64_t bits = significand | (static_cast<std::uint64_t>(biased_exponent) << 52);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// For each count of fraction digits, which bytes of the three words that end a number
// hold them (the last word first); the other bytes read as the digit 0.
constexpr std::array<std::array<std::uint64_t, 32>, 3> fraction_byte_masks() {
  std::array<std::array<std::uint64_t, 32>, 3> masks{};
  for (int word = 0; word < 3; ++word) {
    for (int count = 0; count < 32; ++count) {
      const int bytes = std::clamp(count - 8 * word, 0, 8);
      masks[static_cast<std::size_t>(word)][static_cast<std::size_t>(count)] =
          bytes == 0 ? 0 : ~std::uint64_t{0} << (64 - 8 * bytes);
    }
  }
  return masks;
}
constexpr auto kFractionByteMasks = fraction_byte_masks();
// 10^k for each count of fraction digits that can be read.
constexpr std::array<std::uint64_t, 32> kTenPowers = [] {
  std::array<std::uint64_t, 32> powers{};
  std::uint64_t power = 1;
  for (std::size_t k = 0; k < 20; ++k, power *= 10) powers[k] = power;
  return powers;
}();
constexpr std::uint64_t kZeroDigits = 0x3030303030303030;

// The number `[first, stop)` when it has the form of nearly every number the program
// writes into a vector: an optional minus, one digit, a point and 1 to 19 digits. Read
// with no branch on its digits, which vary from one number to the next: the fraction is
// read as three words that end at `stop`, with the bytes before it masked to the digit 0.
// The 24 bytes before `stop` and the byte at it must be readable. Nothing for any other
// form, which `read_number` then reads.
std::optional<double> short_fraction(const char* first, const char* stop) {
  const bool negative = *first == '-';
  const char* const number = first + (negative ? 1 : 0);
  const std::ptrdiff_t fraction_digits = (stop - number) - 2;
  const std::size_t slot = static_cast<std::size_t>(fraction_digits) & 31;
  const unsigned whole = static_cast<unsigned char>(number[0]) - unsigned{'0'};
  std::uint64_t words[3];
  bool digits = true;
  for (std::size_t w = 0; w < 3; ++w) {
    const std::uint64_t mask = kFractionByteMasks[w][slot];
    words[w] = (word_at(stop - 8 * (w + 1)) & mask) | (kZeroDigits & ~mask);
    digits &= all_digits(words[w]);
  }
  // A whole digit other than 0 takes one of the 19 digits a 64-bit mantissa always holds.
  const bool shape = digits & (fraction_digits >= 1) & (fraction_digits + (whole != 0 ? 1 : 0) <= 19) &
                     (whole <= 9);
  // The point is looked for only once the number is long enough to hold one, as the byte
  // after `stop` may be past the text.
  if (!shape || number[1] != '.') return std::nullopt;
  constexpr std::uint64_t kEightDigits = 100000000;
  const std::uint64_t mantissa = whole * kTenPowers[slot] + eight_digit_value(words[2]) * kEightDigits * kEightDigits +
                                 eight_digit_value(words[1]) * kEightDigits + eight_digit_value(words[0]);
  // Zeros and signs come at random among the numbers, so neither is branched on: a zero
  // mantissa is read as any other and its bits then cleared, and the sign is set in the bits.
  const auto nearest = nearest_double_of_fraction(mantissa, static_cast<int>(fraction_digits));
  if (!nearest) return std::nullopt;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &*nearest, sizeof bits);
  bits &= mantissa == 0 ? 0 : ~std::uint64_t{0};
  bits |= static_cast<std::uint64_t>(negative) << 63;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The number that is all of `[first, stop)` in a vector whose text begins at `text`: the
// short form without branching where the 24 bytes before `stop` are in the text, any other
// form by `read_number`. The byte at `stop` must be readable.
std::optional<double> vector_number(const char* text, const char* first, const char* stop) {
  if constexpr (std::endian::native == std::endian::little) {
    if (stop - text >= 24) {
      if (auto value = short_fraction(first, stop)) return value;
    }
  }
  const char* at = first;
  double value = 0;
  if (!read_number(at, stop, value) || at != stop) return std::nullopt;
  return value;
}

// Where the commas are among the 64 bytes at `block`, a bit for each byte.
std::uint64_t comma_bits(const char* block) {
  std::uint64_t bits = 0;
  for (int w = 0; w < 8; ++w) {
    // A byte of `found` has its top bit set exactly where the byte was a comma.
    const std::uint64_t other = word_at(block + 8 * w) ^ 0x2C2C2C2C2C2C2C2C;
    const std::uint64_t found = ~(((other & 0x7F7F7F7F7F7F7F7F) + 0x7F7F7F7F7F7F7F7F) | other | 0x7F7F7F7F7F7F7F7F);
    // The eight top bits gathered into one byte, the first byte's lowest.
    bits |= (((found >> 7) * 0x0102040810204080) >> 56) << (8 * w);
  }
  return bits;
}

// The vectors as this program writes them, compared as they are read: "[", numbers split
// by single commas, "]", no white space. The commas are found first, 64 bytes at a time,
// so that each number is read knowing where it ends and the numbers' readings do not wait
// on each other. The sums are the ones the whole parse leads to, in the same order, so the
// result is the same to the last bit; nothing when the text is anything else, which the
// whole parse then decides.
std::optional<double> compact_similarity(std::span<const double> query_vector, std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  if (text.size() == 2) return 0.0;
  const char* const begin = text.data();
  // The numbers lie between the brackets; the closing one ends the last as a comma would.
  const std::size_t inner_end = text.size() - 1;
  std::size_t count = 0;
  double dot = 0.0;
  double query_norm = 0.0;
  double stored_norm = 0.0;
  std::size_t first = 1;
  for (std::size_t block = 1; block <= inner_end; block += 64) {
    std::uint64_t bits = 0;
    if (inner_end - block >= 64) {
      bits = comma_bits(begin + block);
    } else {
      char tail[64];
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, begin + block, inner_end - block);
      bits = comma_bits(tail) | std::uint64_t{1} << (inner_end - block);
    }
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t stop = block + static_cast<std::size_t>(std::countr_zero(bits));
      const auto value = vector_number(begin, begin + first, begin + stop);
      if (!value) return std::nullopt;
      if (count < query_vector.size()) {
        const double query_value = query_vector[count];
        dot += query_value * *value;
        query_norm += query_value * query_value;
        stored_norm += *value * *value;
      }
      ++count;
      first = stop + 1;
    }
  }
  if (std::min(query_vector.size(), count) == 0) return 0.0;
  if (query_norm <= 0.0 || stored_norm <= 0.0) return 0.0;
  return dot / (std::sqrt(query_norm) * std::sqrt(stored_norm));
}

}  // namespace

ExpandedQuery expand_query(std::string query, std::vector<std::string> terms) {
  // ASCII lower-casing finds exactly the keys full Unicode lower-casing would: the keys'
  // ideographs have no case, and the only other characters whose lower case holds an
  // ASCII letter (KELVIN SIGN to "k", DOTTED CAPITAL I to "i" and a combining dot) cannot
  // complete a key.
  const std::string lowered = ascii_lower(query);
  std::vector<std::string> expanded = terms;
  for (const GlossaryRule& rule : kGlossary) {
    if (lowered.find(rule.key) == std::string::npos) continue;
    for (std::string_view term : rule.terms) {
      if (!term.empty()) expanded.emplace_back(term);
    }
  }
  // std::string compares by unsigned byte value, which is UTF-8 byte order.
  std::sort(expanded.begin(), expanded.end());
  expanded.erase(std::unique(expanded.begin(), expanded.end()), expanded.end());
  return ExpandedQuery{std::move(query), std::move(terms), std::move(expanded)};
}

std::vector<double> query_embedding(std::string_view query, const std::vector<std::string>& terms) {
  if (terms.empty()) return media_generation::compute_local_embedding(query);
  std::string text(query);
  text += '\n';
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) text += ' ';
    text += terms[i];
  }
  return media_generation::compute_local_embedding(text);
}

double semantic_similarity(std::span<const double> query_vector, std::string_view stored_vector_json) {
  // Every stored vector is compared on each hybrid search: the usual compact text is read
  // in place, with no list made of it.
  if (auto similarity = compact_similarity(query_vector, stored_vector_json)) return *similarity;
  thread_local std::vector<double> stored;
  stored.clear();
  stored.reserve(media_generation::kLocalEmbeddingDimensions);
  if (!read_compact_number_array(stored_vector_json, stored)) {
    stored.clear();
    if (!read_number_array(stored_vector_json, stored)) return 0.0;
  }
  const std::size_t common = std::min(query_vector.size(), stored.size());
  if (common == 0) return 0.0;
  double dot = 0.0;
  double query_norm = 0.0;
  double stored_norm = 0.0;
  for (std::size_t i = 0; i < common; ++i) {
    dot += query_vector[i] * stored[i];
    query_norm += query_vector[i] * query_vector[i];
    stored_norm += stored[i] * stored[i];
  }
  if (query_norm <= 0.0 || stored_norm <= 0.0) return 0.0;
  return dot / (std::sqrt(query_norm) * std::sqrt(stored_norm));
}

std::string semantic_vector_json(std::string_view text) {
  // The bytes the JSON library writes for an array of these numbers, made without the
  // array: each number by the library's own shortest form, a non-finite one as null.
  const std::vector<double> vector = media_generation::compute_local_embedding(text);
  std::string out;
  out.reserve(vector.size() * 24 + 2);
  out += '[';
  std::array<char, 64> buffer{};
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out += ',';
    if (!std::isfinite(vector[i])) {
      out += "null";
      continue;
    }
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), vector[i]);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  }
  out += ']';
  return out;
}

// The texts and their similarities, shared with the worker, which may outlive the caller's
// object. `published` counts the texts in place, with `kAllIn` set once no more come; each
// worker takes the next run of texts by moving `next` on, and `worked` counts those done.
struct ParallelSimilarities::Shared {
  static constexpr std::uint32_t kAllIn = std::uint32_t{1} << 31;
  // Texts taken at a time: enough that the two rarely meet on `next`.
  static constexpr std::uint32_t kRun = 32;

  std::vector<double> query;
  std::vector<std::string> texts;
  std::vector<double> similarities;
  std::atomic<std::uint32_t> published{0};
  std::atomic<std::uint32_t> next{0};
  std::atomic<std::uint32_t> worked{0};

  // Works out runs of texts until none is left to take; the caller's worker waits for a
  // whole run while more texts may come, the caller itself (`waiting` false) does not.
  void work(bool waiting) {
    while (true) {
      const std::uint32_t state = published.load(std::memory_order_acquire);
      const bool all_in = (state & kAllIn) != 0;
      const std::uint32_t available = state & ~kAllIn;
      std::uint32_t start = next.load(std::memory_order_relaxed);
      if (start >= available || (!all_in && available - start < kRun)) {
        if (all_in || !waiting) return;
        published.wait(state, std::memory_order_acquire);
        continue;
      }
      const std::uint32_t end = all_in ? std::min(available, start + kRun) : start + kRun;
      if (!next.compare_exchange_weak(start, end, std::memory_order_relaxed)) continue;
      for (std::uint32_t i = start; i < end; ++i) similarities[i] = semantic_similarity(query, texts[i]);
      worked.fetch_add(end - start, std::memory_order_release);
      worked.notify_all();
    }
  }
};

ParallelSimilarities::ParallelSimilarities(std::vector<double> query_vector, std::size_t capacity)
    : shared_(std::make_shared<Shared>()) {
  capacity = std::min<std::size_t>(capacity, Shared::kAllIn - 1);
  shared_->query = std::move(query_vector);
  shared_->texts.resize(capacity);
  shared_->similarities.resize(capacity);
  if (capacity <= Shared::kRun) return;
  try {
    // The future is not kept: the shared state lives as long as the worker holds it, and
    // a worker that never runs holds no text.
    (void)runtime::spawn_blocking([shared = shared_] { shared->work(true); });
  } catch (const std::exception&) {
    // Without a worker the caller works them all out.
  }
}

ParallelSimilarities::~ParallelSimilarities() {
  // A worker still waiting for texts is let go.
  if (!finished_ && shared_) {
    shared_->published.fetch_or(Shared::kAllIn, std::memory_order_release);
    shared_->published.notify_all();
    shared_->next.store(Shared::kAllIn, std::memory_order_relaxed);
  }
}

bool ParallelSimilarities::add(std::string_view stored_vector_json) {
  if (finished_ || added_ >= shared_->texts.size()) return false;
  shared_->texts[added_].assign(stored_vector_json);
  ++added_;
  shared_->published.store(static_cast<std::uint32_t>(added_), std::memory_order_release);
  if (added_ % Shared::kRun == 0) shared_->published.notify_all();
  return true;
}

std::vector<double> ParallelSimilarities::finish() {
  if (finished_) return {};
  finished_ = true;
  Shared& shared = *shared_;
  const auto total = static_cast<std::uint32_t>(added_);
  shared.published.store(total | Shared::kAllIn, std::memory_order_release);
  shared.published.notify_all();
  shared.work(false);
  // Every text is taken now; those the worker took are being worked out.
  for (std::uint32_t done = shared.worked.load(std::memory_order_acquire); done < total;
       done = shared.worked.load(std::memory_order_acquire)) {
    shared.worked.wait(done, std::memory_order_acquire);
  }
  std::vector<double> out = std::move(shared.similarities);
  out.resize(total);
  return out;
}

namespace hybrid_detail {

std::optional<double> read_vector_number(std::string_view text) {
  // Placed where a number far into a vector stands, so that its short form is read as
  // there.
  constexpr std::size_t kBefore = 24;
  std::string vector(kBefore, ',');
  vector += text;
  vector += ']';
  const char* const begin = vector.data();
  return vector_number(begin, begin + kBefore, begin + kBefore + text.size());
}

}  // namespace hybrid_detail

double citation_rerank_bonus(std::optional<std::int64_t> page, std::string_view block_type,
                             std::string_view content_origin, std::optional<double> ocr_confidence) {
  double bonus = 0.0;
  if (page) bonus += 1.5;
  if (block_type == "plain-text" || block_type == "docx-body" || block_type == "pdf-page" || block_type == "ocr-page") {
    bonus += 1.0;
  }
  if (content_origin == "visual_llm" || block_type.starts_with("image.")) bonus += 0.8;
  if (content_origin == "ocr") {
    if (!ocr_confidence) {
      bonus -= 1.0;
    } else if (*ocr_confidence >= 0.9) {
      bonus += 0.6;
    } else if (*ocr_confidence >= 0.75) {
      bonus += 0.2;
    } else if (*ocr_confidence >= 0.6) {
      bonus -= 0.6;
    } else {
      bonus -= 1.5;
    }
  }
  return bonus;
}

}  // namespace vantor::knowledge_index::hybrid
