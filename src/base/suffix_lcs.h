#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The lengths of the longest common subsequences of every pair of suffixes of two
// sequences of small numbers, without a table of every pair: one bit per pair of a row
// is worked out at a time (the bit-parallel row of the classic table), and only every
// 64th row is kept, the others made again 65 at a time when asked for. Rows are asked
// for cheaply while they mostly go from one to the next, as a walk along the table from
// its start does.
namespace vantor {

class SuffixLcsLengths {
 public:
  // `rows` and `columns` number their elements from 0 to `symbols` - 1.
  SuffixLcsLengths(const std::vector<std::size_t>& rows, const std::vector<std::size_t>& columns,
                   std::size_t symbols);

  // The length for the rows from `row` on and the columns from `column` on:
  // `row` <= rows' size, `column` <= columns' size.
  std::size_t at(std::size_t row, std::size_t column);

 private:
  using Bits = std::vector<std::uint64_t>;
  // The bits of one step, by the number of rows stepped over from the end: a column's
  // bit (counted from the last column back) is clear where the length grows by one.
  void step(std::size_t symbol, const std::uint64_t* from, std::uint64_t* to);
  const std::uint64_t* row_bits(std::size_t stepped);

  std::size_t row_count_;
  std::size_t column_count_;
  std::size_t words_;
  std::vector<std::size_t> row_symbols_;   // by rows stepped over, from the last row back
  std::vector<std::uint32_t> first_place_;  // by symbol, into `places_`
  std::vector<std::uint32_t> places_;       // the columns (counted from the last back) of each symbol
  Bits kept_;                               // every 64th step's bits
  Bits band_;                               // the steps from `band_from_` to 64 past it
  std::size_t band_from_ = SIZE_MAX;
  Bits scratch_;
};

}  // namespace vantor
