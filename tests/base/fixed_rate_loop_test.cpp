#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fixed_rate_loop.h"

namespace vantor::runtime {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return predicate();
}

TEST(FixedRateLoop, FirstTickComesAtOnceAndAbortEndsTheLoop) {
  std::atomic<int> ticks{0};
  StopFlag stop;
  FixedRateLoop loop(std::chrono::hours(1), stop, [&] { ++ticks; });
  // With an hour-long period only the immediate first tick can have happened.
  ASSERT_TRUE(eventually([&] { return ticks.load() == 1; }, 2s));
  loop.abort();
  EXPECT_TRUE(loop.finished());
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_EQ(ticks.load(), 1);
}

TEST(FixedRateLoop, StopFlagSetByItsOwnerEndsTheLoopAfterTheRunningTick) {
  std::atomic<int> ticks{0};
  StopFlag stop;
  std::atomic<bool> release{false};
  FixedRateLoop loop(10ms, stop, [&] {
    ++ticks;
    while (!release.load()) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(eventually([&] { return ticks.load() == 1; }));
  stop.request_stop();
  release.store(true);
  ASSERT_TRUE(eventually([&] { return loop.finished(); }));
  EXPECT_EQ(ticks.load(), 1);
}

TEST(FixedRateLoop, TicksMissedDuringALongTickRunBackToBack) {
  std::atomic<int> ticks{0};
  StopFlag stop;
  auto start = std::chrono::steady_clock::now();
  FixedRateLoop loop(20ms, stop, [&] {
    if (ticks.fetch_add(1) == 0) std::this_thread::sleep_for(200ms);
  });
  // A loop that waited a full period after each tick would have ticked about five
  // times by now; a fixed schedule catches up to about fifteen.
  std::this_thread::sleep_until(start + 300ms);
  int seen = ticks.load();
  loop.abort();
  EXPECT_GE(seen, 10);
}

TEST(FixedRateLoop, ATickThatThrowsDoesNotEndTheLoop) {
  std::atomic<int> ticks{0};
  StopFlag stop;
  FixedRateLoop loop(5ms, stop, [&] {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  EXPECT_TRUE(eventually([&] { return ticks.load() >= 3; }));
  loop.abort();
}

}  // namespace
}  // namespace vantor::runtime
