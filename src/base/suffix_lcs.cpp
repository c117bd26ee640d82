#include "base/suffix_lcs.h"

#include <algorithm>
#include <bit>

namespace vantor {

namespace {

constexpr std::size_t kBand = 64;

}  // namespace

SuffixLcsLengths::SuffixLcsLengths(const std::vector<std::size_t>& rows, const std::vector<std::size_t>& columns,
                                   std::size_t symbols)
    : row_count_(rows.size()), column_count_(columns.size()), words_(columns.size() / 64 + 1) {
  // Both sequences are taken from their ends, so that a suffix is a prefix of the
  // reversed sequence and the bit rows (which count from their low end) apply.
  row_symbols_.assign(rows.rbegin(), rows.rend());
  first_place_.assign(symbols + 1, 0);
  for (const std::size_t symbol : columns) ++first_place_[symbol + 1];
  for (std::size_t symbol = 0; symbol < symbols; ++symbol) first_place_[symbol + 1] += first_place_[symbol];
  places_.resize(columns.size());
  std::vector<std::uint32_t> next(first_place_.begin(), first_place_.end() - 1);
  for (std::size_t place = 0; place < columns.size(); ++place) {
    places_[next[columns[columns.size() - 1 - place]]++] = static_cast<std::uint32_t>(place);
  }
  scratch_.assign(words_, 0);

  kept_.assign((row_count_ / kBand + 1) * words_, 0);
  Bits bits(words_, ~std::uint64_t{0});
  Bits stepped(words_);
  std::copy(bits.begin(), bits.end(), kept_.begin());
  for (std::size_t row = 1; row <= row_count_; ++row) {
    step(row_symbols_[row - 1], bits.data(), stepped.data());
    bits.swap(stepped);
    if (row % kBand == 0) std::copy(bits.begin(), bits.end(), kept_.begin() + static_cast<std::ptrdiff_t>(row / kBand * words_));
  }
}

void SuffixLcsLengths::step(std::size_t symbol, const std::uint64_t* from, std::uint64_t* to) {
  // U = V & M (M: the columns holding the row's symbol), V' = (V + U) | (V - U).
  const std::uint32_t* begin = places_.data() + first_place_[symbol];
  const std::uint32_t* end = places_.data() + first_place_[symbol + 1];
  for (const std::uint32_t* place = begin; place != end; ++place) {
    scratch_[*place / 64] |= from[*place / 64] & (std::uint64_t{1} << (*place % 64));
  }
  std::uint64_t carry = 0;
  std::uint64_t borrow = 0;
  for (std::size_t word = 0; word < words_; ++word) {
    const std::uint64_t v = from[word];
    const std::uint64_t u = scratch_[word];
    const std::uint64_t sum = v + u;
    const std::uint64_t with_carry = sum + carry;
    carry = (sum < v) | (with_carry < sum);
    const std::uint64_t difference = v - u;
    const std::uint64_t with_borrow = difference - borrow;
    borrow = (v < u) | (difference < borrow);
    to[word] = with_carry | with_borrow;
  }
  for (const std::uint32_t* place = begin; place != end; ++place) scratch_[*place / 64] = 0;
}

const std::uint64_t* SuffixLcsLengths::row_bits(std::size_t stepped) {
  if (stepped % kBand == 0) return kept_.data() + stepped / kBand * words_;
  if (band_from_ == SIZE_MAX || stepped < band_from_ || stepped > band_from_ + kBand) {
    // A walk that moves to the next row asks for the one a step fewer from the end too:
    // the band starts at the kept row just below both.
    band_from_ = (stepped - 1) / kBand * kBand;
    const std::size_t last = std::min(band_from_ + kBand, row_count_);
    band_.resize((kBand + 1) * words_);
    std::copy_n(kept_.begin() + static_cast<std::ptrdiff_t>(band_from_ / kBand * words_), words_, band_.begin());
    for (std::size_t row = band_from_ + 1; row <= last; ++row) {
      step(row_symbols_[row - 1], band_.data() + (row - 1 - band_from_) * words_,
           band_.data() + (row - band_from_) * words_);
    }
  }
  return band_.data() + (stepped - band_from_) * words_;
}

std::size_t SuffixLcsLengths::at(std::size_t row, std::size_t column) {
  const std::size_t stepped = row_count_ - row;
  const std::size_t length = column_count_ - column;
  if (stepped == 0 || length == 0) return 0;
  const std::uint64_t* bits = row_bits(stepped);
  std::size_t ones = 0;
  const std::size_t whole = length / 64;
  for (std::size_t word = 0; word < whole; ++word) ones += static_cast<std::size_t>(std::popcount(bits[word]));
  if (const std::size_t rest = length % 64; rest > 0) {
    ones += static_cast<std::size_t>(std::popcount(bits[whole] & ((std::uint64_t{1} << rest) - 1)));
  }
  return length - ones;
}

}  // namespace vantor
