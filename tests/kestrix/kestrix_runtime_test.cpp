/*
 * Checks when the stored state makes the background loops start, and that they start only once.
 * Each test builds an app state with a temporary home, calls the restore function and then looks
 * at three things: its result, the runtime slot and the stored ticking flag. The slot owns the
 * loops, so whether it is filled tells whether they were kept.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kestrix/runtime.h"
#include "persistence/store_access.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::kestrix {
namespace {

// `starts` is expected both of the call's result and of the runtime slot; `ticking_after` is the
// stored flag once the call is done.
struct KestrixCase {
  const char* name;
  bool enabled;
  bool ticking;
  bool with_task;
  bool starts;
  bool ticking_after;
};

std::unique_ptr<AppState> make_state(const testing::TempHome& home, const KestrixCase& row) {
  store::AppStore store{};
  store.kestrix_state.enabled = row.enabled;
  store.kestrix_state.is_ticking = row.ticking;
  if (row.with_task) {
    runtime_records::KestrixScheduledTaskRecord task;
    task.id = "task-1";
    task.name = "Daily digest";
    store.kestrix_state.scheduled_tasks.push_back(task);
  }
  return std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
}

// The outer dereference unwraps the result of taking the lock; the inner `has_value` tells whether
// a runtime is stored.
bool runtime_kept(AppState& state) {
  return *state.kestrix_runtime.with([](auto& slot) { return slot.has_value(); }, "poisoned");
}

TEST(KestrixRuntimeRestore, StartsTheLoopsOnlyWhenTheStoredStateAsksForThem) {
  // An enabled state starts if it was ticking or has a scheduled task, and a start for the task
  // alone also sets the ticking flag. A disabled state starts nothing and keeps its flag as
  // stored, even when that is true.
  const KestrixCase cases[] = {
      {"disabled", false, true, true, false, true},
      {"enabled, ticking, no task", true, true, false, true, true},
      {"enabled, not ticking, a task (resumed)", true, false, true, true, true},
      {"enabled, not ticking, no task", true, false, false, false, false},
  };
  for (const auto& row : cases) {
    testing::TempHome home;
    testing::EventRecorder app;
    auto state = make_state(home, row);
    auto started = ensure_kestrix_runtime_running(app, *state);
    ASSERT_TRUE(started) << row.name << ": " << started.error();
    EXPECT_EQ(*started, row.starts) << row.name;
    EXPECT_EQ(runtime_kept(*state), row.starts) << row.name;
    bool ticking = *persistence::with_store(*state, [](const store::AppStore& s) { return s.kestrix_state.is_ticking; });
    EXPECT_EQ(ticking, row.ticking_after) << row.name;
  }
}

TEST(KestrixRuntimeRestore, ASecondCallKeepsTheRunningLoops) {
  testing::TempHome home;
  testing::EventRecorder app;
  auto state = make_state(home, {"running", true, true, false, true, true});
  ASSERT_EQ(ensure_kestrix_runtime_running(app, *state), Result<bool>(true));
  const base::FixedRateLoop* first = *state->kestrix_runtime.with(
      [](auto& slot) { return slot->scheduler_loop.get(); }, "poisoned");
  // False means that this call started nothing, not that nothing is running.
  EXPECT_EQ(ensure_kestrix_runtime_running(app, *state), Result<bool>(false));
  const base::FixedRateLoop* second = *state->kestrix_runtime.with(
      [](auto& slot) { return slot->scheduler_loop.get(); }, "poisoned");
  EXPECT_EQ(first, second);

  // Taking the runtime out and stopping it ends both loops.
  auto taken = *state->kestrix_runtime.with([](auto& slot) { return std::exchange(slot, std::nullopt); }, "poisoned");
  ASSERT_TRUE(taken);
  // The runtime has left the slot, so the test now has to stop it. `finished` is read straight
  // after `abort`, so `abort` must not return before its loop has ended.
  taken->stop.request_stop();
  taken->scheduler_loop->abort();
  taken->job_runner_loop->abort();
  EXPECT_TRUE(taken->scheduler_loop->finished());
  EXPECT_TRUE(taken->job_runner_loop->finished());
}

TEST(KestrixRuntimeRestore, ABrokenStoreLockIsTheError) {
  testing::TempHome home;
  testing::EventRecorder app;
  auto state = make_state(home, {"running", true, true, false, true, true});
  // An exception that leaves the callback marks the store lock as broken, and later uses of the
  // lock then report an error.
  EXPECT_THROW((void)state->store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "x"),
               std::runtime_error);
  auto started = ensure_kestrix_runtime_running(app, *state);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "状态锁已损坏");
  // A failed start must leave the slot empty, or a later call would take the loops for running.
  EXPECT_FALSE(runtime_kept(*state));
}

}  // namespace
}  // namespace vantor::kestrix
