// Texts spilled to the file beside the store read back as they were given, whether they
// lie in the file or are still waiting to be written, also while the file cannot grow
// (a full disk): nothing given is lost.
#include "store/spilled_texts.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "store/memory_records.h"
#include "support/temp_home.h"

namespace vantor::store {
namespace {

struct Spilled {
  std::uint64_t at = 0;
  std::string text;
};

std::string text_of(int n, std::size_t bytes) {
  std::string text = "«" + std::to_string(n) + "» ";
  while (text.size() < bytes) text += "spilled text " + std::to_string(n) + " ";
  return text;
}

void expect_read_back(const std::vector<Spilled>& spilled) {
  for (const Spilled& one : spilled) {
    std::string read = "kept ";
    ASSERT_TRUE(read_spilled_text(one.at, one.text.size(), read)) << one.at;
    EXPECT_EQ(read, "kept " + one.text) << one.at;
  }
}

TEST(SpilledTexts, TextsReadBackWrittenPendingAndWhileTheFileCannotGrow) {
  vantor::testing::TempHome home;
  set_spilled_texts_folder(home.tmp());
  std::vector<Spilled> spilled;
  auto spill = [&](int n, std::size_t bytes) {
    const std::string text = text_of(n, bytes);
    auto at = spill_text(text);
    ASSERT_TRUE(at);
    spilled.push_back({*at, text});
  };
  // Small and large texts, across many batches, the last ones not yet written.
  for (int n = 0; n < 400; ++n) spill(n, n % 50 == 7 ? 150'000 : 10 + n * 3);
  expect_read_back(spilled);

  // The file may no longer grow: the texts given meanwhile stay in memory, readable.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit capped = before;
  capped.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
  for (int n = 400; n < 700; ++n) spill(n, 900);
  expect_read_back(spilled);
  // Once it may grow again, they go to it with the next batch, in their places.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, old_handler);
  for (int n = 700; n < 900; ++n) spill(n, 900);
  expect_read_back(spilled);

  std::string read;
  EXPECT_FALSE(read_spilled_text(spilled.back().at, spilled.back().text.size() + 1, read));

  // History values held there answer as the values they were made from, copies alike.
  const Json value = {{"content", text_of(1, 70'000)}, {"tags", {"a", "ü"}}, {"revision", 3}};
  const CompactJson held(value);
  CompactJson copy = held;
  EXPECT_EQ(copy.value(), value);
  EXPECT_EQ(copy, held);
  EXPECT_EQ(copy.text(), dump_compact(value));
  EXPECT_FALSE(CompactJson(Json{{"content", "other"}}) == held);
}

}  // namespace
}  // namespace vantor::store
