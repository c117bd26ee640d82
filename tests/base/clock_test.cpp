#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/id_floor.h"

namespace vantor {
namespace {

TEST(UniqueMillis, RisesWhenTheClockStandsStillOrStepsBack) {
  struct Case {
    std::int64_t reading;
    std::int64_t expected;
  };
  UniqueMillis source;
  for (auto [reading, expected] : {Case{1000, 1000},
                                   Case{1000, 1001},  // clock stands still
                                   Case{1000, 1002},
                                   Case{900, 1003},   // clock steps back
                                   Case{1002, 1004},  // moved, but not past the last value
                                   Case{5000, 5000},  // moved past: the reading again
                                   Case{0, 5001}}) {
    EXPECT_EQ(source.next(reading), expected) << "reading " << reading;
  }
}

TEST(UniqueMillis, ThreadsSharingOneSourceNeverCollideAndEachRises) {
  UniqueMillis source;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<std::int64_t>> taken(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // A frozen clock makes every call contend for the same value.
        for (int i = 0; i < kPerThread; ++i) taken[t].push_back(source.next(42));
      });
    }
  }
  std::set<std::int64_t> all;
  for (const auto& values : taken) {
    for (std::size_t i = 1; i < values.size(); ++i) ASSERT_GT(values[i], values[i - 1]);
    all.insert(values.begin(), values.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(MakeId, ManyThreadsAtOnceGetDistinctRisingIdsOfTheSameShape) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  const std::int64_t before = now_ms();
  std::vector<std::vector<std::string>> taken(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) taken[t].push_back(make_id("message"));
      });
    }
  }
  std::set<std::string> all;
  for (const auto& ids : taken) {
    std::int64_t previous = 0;
    for (const auto& id : ids) {
      ASSERT_TRUE(id.starts_with("message-")) << id;
      const std::string digits = id.substr(8);
      ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << id;
      const std::int64_t value = std::stoll(digits);
      EXPECT_GE(value, before) << id;
      EXPECT_GT(value, previous) << id;
      previous = value;
    }
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Bare values come from the same source, so they never repeat an id's digits.
  EXPECT_FALSE(all.contains("message-" + std::to_string(unique_ms())));
}

std::int64_t id_millis(const std::string& id) { return std::stoll(id.substr(id.rfind('-') + 1)); }

TEST(MakeId, StaysAboveTheIdsReadBackFromFilesButNotAboveWhatNoIdCouldBe) {
  const std::int64_t now = now_ms();
  const std::int64_t far_ahead = now + 2 * 86'400'000;
  // Nothing here is an id this program made: the next id is made from the clock.
  for (const std::string id : {"message-" + std::to_string(far_ahead), "message-" + std::to_string(now + 600'000) + "x",
                               std::string("message-"), std::to_string(now + 600'000), std::string("message-abc")}) {
    keep_ids_above(id);
    EXPECT_LT(id_millis(make_id("message")), now + 600'000) << id;
  }
  // An id an earlier process made ahead of the clock is passed, also by bare values.
  keep_ids_above("checkpoint-" + std::to_string(now + 3'000));
  keep_ids_above("message-" + std::to_string(now + 1'000));  // behind it: no step back
  EXPECT_GT(id_millis(make_id("message")), now + 3'000);
  EXPECT_GT(unique_ms(), now + 3'000);
}

}  // namespace
}  // namespace vantor
