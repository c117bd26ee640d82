#include "base/suffix_lcs.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantor {
namespace {

// The whole table, filled the plain way from its end.
std::vector<std::vector<std::size_t>> plain_table(const std::vector<std::size_t>& rows,
                                                  const std::vector<std::size_t>& columns) {
  std::vector<std::vector<std::size_t>> table(rows.size() + 1, std::vector<std::size_t>(columns.size() + 1, 0));
  for (std::size_t i = rows.size(); i-- > 0;) {
    for (std::size_t k = columns.size(); k-- > 0;) {
      table[i][k] = rows[i] == columns[k] ? table[i + 1][k + 1] + 1 : std::max(table[i + 1][k], table[i][k + 1]);
    }
  }
  return table;
}

// Every pair of suffixes, asked for along a walk from the start and in any order, over
// sizes on both sides of the word and band widths and alphabets from one symbol on.
TEST(SuffixLcsLengths, EveryPairIsThePlainTablesValue) {
  std::mt19937 random(5);
  const std::size_t sizes[] = {0, 1, 2, 63, 64, 65, 130, 200};
  for (const std::size_t row_count : sizes) {
    for (const std::size_t column_count : sizes) {
      for (const std::size_t symbols : {1, 2, 5, 40}) {
        std::vector<std::size_t> rows(row_count);
        std::vector<std::size_t> columns(column_count);
        for (auto& symbol : rows) symbol = random() % symbols;
        for (auto& symbol : columns) symbol = random() % symbols;
        const auto table = plain_table(rows, columns);
        SuffixLcsLengths lengths(rows, columns, symbols);
        SCOPED_TRACE(testing::Message() << row_count << " x " << column_count << ", " << symbols << " symbols");
        // Along rows from the first, as the walk asks.
        for (std::size_t i = 0; i <= row_count; ++i) {
          for (std::size_t k = 0; k <= column_count; ++k) ASSERT_EQ(lengths.at(i, k), table[i][k]) << i << ", " << k;
        }
        // Any order.
        for (int ask = 0; ask < 300; ++ask) {
          const std::size_t i = random() % (row_count + 1);
          const std::size_t k = random() % (column_count + 1);
          ASSERT_EQ(lengths.at(i, k), table[i][k]) << i << ", " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vantor
