#include "base/async.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/side_task.h"

namespace vantor::base {
namespace {

// A handler's work for after its answer goes to the open slot of the thread serving the
// request, one task a request; with no slot open, or on another thread, it stays with
// the caller.
TEST(AfterAnswer, TakesOneTaskOnlyWhileOpenOnItsOwnThread) {
  int ran = 0;
  std::function<void()> task = [&ran] { ++ran; };
  EXPECT_FALSE(run_after_answer(task));
  EXPECT_TRUE(task);
  {
    AfterAnswer outer;
    {
      AfterAnswer inner;
      EXPECT_TRUE(run_after_answer(task));
      EXPECT_FALSE(task);
      std::function<void()> second = [&ran] { ran += 10; };
      EXPECT_FALSE(run_after_answer(second));
      EXPECT_TRUE(second);
      bool elsewhere = true;
      std::thread([&] {
        std::function<void()> other = [] {};
        elsewhere = run_after_answer(other);
      }).join();
      EXPECT_FALSE(elsewhere);
      std::function<void()> taken = inner.take();
      ASSERT_TRUE(taken);
      taken();
      EXPECT_FALSE(run_after_answer(second));  // taken: the slot is closed
    }
    // The inner slot gone, the outer one is open again.
    std::function<void()> third = [&ran] { ran += 100; };
    EXPECT_TRUE(run_after_answer(third));
    outer.take()();
  }
  EXPECT_EQ(ran, 101);
  std::function<void()> after = [] {};
  EXPECT_FALSE(run_after_answer(after));
}

TEST(Spawn, DeliversResultsAndExceptions) {
  EXPECT_EQ(spawn([] { return 41 + 1; }).get(), 42);
  auto failing = spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(SpawnBlocking, GrowsSoTasksThatWaitOnEachOtherFinish) {
  // Far more mutually waiting tasks than cores: a fixed small pool would deadlock.
  constexpr int kTasks = 64;
  std::latch all_started(kTasks);
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(spawn_blocking([&] { all_started.arrive_and_wait(); }));
  }
  for (auto& task : tasks) {
    ASSERT_EQ(task.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_GE(blocking_pool_size(), static_cast<std::size_t>(kTasks));
}

// More workers wait for one priority task than the pool may have: that task, and the task
// it waits on in turn, still get workers, ahead of the queued ones.
TEST(PriorityWork, IsNotStarvedByAPoolFullOfItsWaiters) {
  constexpr int kWaiters = 600;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::atomic<int> waiting = 0;
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(spawn_blocking([&] {
      ++waiting;
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }));
  }
  // The pool holds at most 512 workers: the waiters past them stay queued.
  const auto filled_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waiting.load() < 512 && std::chrono::steady_clock::now() < filled_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(waiting.load(), 512);
  std::promise<bool> nested_was_ahead;
  {
    PriorityWork priority;
    priority.post([&] {
      auto nested = spawn_blocking([] { return 7; });
      const bool answered = nested.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      {
        std::lock_guard lock(mutex);
        done = true;
      }
      changed.notify_all();
      nested_was_ahead.set_value(answered && nested.get() == 7);
    });
    EXPECT_TRUE(nested_was_ahead.get_future().get());
  }
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
}

// Once the program has begun to end, the blocking pool takes no work: a caller that
// needs the task's result gets it by running the task itself, and only then.
TEST(SpawnBlocking, WorkTheEndingPoolDropsIsRunByTheCallerOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int ran_here = 0;
        auto taken = spawn_blocking([] { return 1; });
        const int before = get_or_run_here(taken, [&] { return ++ran_here, 2; });
        shutdown(std::chrono::seconds(5));
        auto dropped = spawn_blocking([] { return 3; });
        const int after = get_or_run_here(dropped, [&] { return ++ran_here, 4; });
        std::_Exit(before == 1 && after == 4 && ran_here == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A task that ran and failed is not run again: its failure is the answer.
  std::promise<int> failed;
  failed.set_exception(std::make_exception_ptr(std::runtime_error("boom")));
  auto future = failed.get_future();
  EXPECT_THROW((void)get_or_run_here(future, [] { return 0; }), std::runtime_error);
}

// A side task a worker is running is waited for when dropped, so the caller may change
// what it reads right after; a task is run once, by a worker or by `get`.
TEST(SideTask, ADropWaitsForAWorkerRunningItAndATaskRunsOnce) {
  std::vector<int> read_by_task{1, 2, 3};
  std::latch started(1);
  std::atomic<bool> finished{false};
  SideTask<int> running([&] {
    started.count_down();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int sum = 0;
    for (int value : read_by_task) sum += value;
    finished = true;
    return sum;
  });
  started.wait();
  running.drop();
  EXPECT_TRUE(finished);
  read_by_task.clear();

  // Whoever comes first, the worker or `get`, runs it, and only once.
  std::atomic<int> runs{0};
  for (int i = 0; i < 50; ++i) {
    SideTask<int> task([&] { return ++runs; });
    EXPECT_EQ(task.get(), i + 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs, 50);
}

TEST(StopFlag, EndsASleepEarlyAndIsShared) {
  StopFlag flag;
  StopFlag copy = flag;
  auto sleeper = spawn_blocking([copy] { return sleep_for(std::chrono::seconds(30), &copy); });
  flag.request_stop();
  EXPECT_FALSE(sleeper.get());
  EXPECT_TRUE(copy.stop_requested());
  EXPECT_TRUE(sleep_for(std::chrono::milliseconds(1)));
}

// `shutdown` ends the pools for good, so this runs in a child process of its own and
// reports what it found through its exit code.
TEST(Shutdown, EndsUnownedSleepsAtOnceAndLetsTheirWorkFinish) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> saved{false};
        std::latch sleeping(1);
        post_blocking([&] {
          sleeping.count_down();
          (void)sleep_for(std::chrono::seconds(30));  // a quiet period nobody owns
          saved = true;                               // the work it guarded
        });
        sleeping.wait();
        const std::int64_t started = monotonic_ms();
        shutdown(std::chrono::seconds(20));
        const std::int64_t took = monotonic_ms() - started;
        const bool after_stop_returns_at_once = !sleep_for(std::chrono::seconds(30));
        std::_Exit(saved && took < 5000 && process_stop_flag().stop_requested() && after_stop_returns_at_once
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A worker counts until its thread has ended altogether, what its tasks kept per thread
// (a pooled database connection) and what a library keeps under a thread key included:
// the program's exit tears the static objects down, the libraries' among them, once
// none is left, and must not meet a thread still ending beside it.
TEST(Shutdown, CountsAWorkerUntilItsThreadHasEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<int> ended{0};
        struct SlowToEnd {
          ~SlowToEnd() {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ++ended;
          }
        };
        static pthread_key_t key;
        ::pthread_key_create(&key, [](void*) {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          ++ended;
        });
        std::latch kept(1);
        post_blocking([&] {
          thread_local SlowToEnd connection;
          ::pthread_setspecific(key, &key);
          kept.count_down();
        });
        kept.wait();
        shutdown(std::chrono::seconds(20));
        std::_Exit(ended == 2 && blocking_pool_size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PeriodicTimer, TicksUntilStoppedAndSurvivesExceptions) {
  std::atomic<int> ticks{0};
  std::latch three(3);
  {
    PeriodicTimer timer(std::chrono::milliseconds(5), [&] {
      if (ticks.fetch_add(1) < 3) three.count_down();
      throw std::runtime_error("tick failed");
    });
    three.wait();
  }
  int after_stop = ticks.load();
  sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ticks.load(), after_stop);
  EXPECT_GE(after_stop, 3);
}

}  // namespace
}  // namespace vantor::base
