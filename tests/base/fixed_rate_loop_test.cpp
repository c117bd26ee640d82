#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fixed_rate_loop.h"

namespace vantor::base {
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
  // The first tick takes ten periods. On a fixed schedule the ten ticks it held up are
  // all due when it returns and run back to back; a loop that waited a full period after
  // each tick would need another ten periods (1 s) for them. Both times are taken on
  // the loop's own thread, so a slow test thread cannot skew them.
  using Clock = std::chrono::steady_clock;
  std::atomic<int> ticks{0};
  std::atomic<Clock::rep> long_tick_end{0};
  std::atomic<Clock::rep> eleventh_tick{0};
  StopFlag stop;
  FixedRateLoop loop(100ms, stop, [&] {
    const int index = ticks.fetch_add(1);
    if (index == 0) {
      std::this_thread::sleep_for(1s);
      long_tick_end = Clock::now().time_since_epoch().count();
    } else if (index == 10) {
      eleventh_tick = Clock::now().time_since_epoch().count();
    }
  });
  ASSERT_TRUE(eventually([&] { return eleventh_tick.load() != 0; }));
  loop.abort();
  const Clock::duration caught_up{eleventh_tick.load() - long_tick_end.load()};
  // Half the time a waiting loop would take: room for a loaded machine, none for the fault.
  EXPECT_LT(caught_up, 500ms);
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
}  // namespace vantor::base
