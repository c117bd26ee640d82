#include "scheduler/loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "scheduler/kestrix_runner_world.h"

namespace vantor::scheduler {
namespace {

using namespace std::chrono_literals;
using runner_world::checkpoints_of;
using runner_world::event_labels;
using runner_world::RecordingRun;
using runner_world::RunnerWorld;

// The definition is long overdue, as "1000" is one second after the epoch in milliseconds. An
// empty execution list therefore shows that the ticking flag held it back, not that no work was
// due.
TEST(KestrixSchedulerTick, WhileNotTickingItOnlySyncsAndSendsNothing) {
  RunnerWorld world(/*enabled=*/true, /*ticking=*/false);
  world.add_definition("def-1", "Morning post", "1000");
  world.change([](store::AppStore& store) {
    runtime_records::KestrixScheduledTaskRecord task;
    task.id = "task-1";
    task.name = "Digest";
    task.enabled = true;
    task.mode = "daily";
    task.time = "09:00";
    store.kestrix_state.scheduled_tasks.push_back(task);
    // Cleared so that a time written by a maintenance run would show in the last check.
    store.kestrix_state.next_maintenance_at.reset();
  });
  kestrix_scheduler_tick(world.app, *world.state);

  // The definitions are rebuilt from the tasks; nothing else changed, nothing is told.
  EXPECT_EQ(event_labels(world.app), std::vector<std::string>{});
  world.read([](const store::AppStore& store) {
    // def-1 names no source task, so the sync keeps it beside the new one: 1 + 1 = 2.
    EXPECT_EQ(store.kestrix_job_definitions.size(), 2u);  // the task got its definition
    EXPECT_TRUE(store.kestrix_job_executions.empty());
    EXPECT_EQ(store.kestrix_state.last_tick_at, std::nullopt);
    EXPECT_EQ(store.kestrix_state.next_tick_at, std::nullopt);
    EXPECT_EQ(store.kestrix_state.next_maintenance_at, std::nullopt);  // no maintenance ran
  });
}

TEST(KestrixSchedulerTick, AGatedTickEnqueuesStampsAnnouncesThenRunsTheMaintenanceOnce) {
  RunnerWorld world;
  const std::int64_t now = now_ms();
  world.add_definition("def-1", "Morning post", std::to_string(now - 5000));
  world.add_definition("def-2", "Evening post", std::to_string(now - 1000));
  world.change([](store::AppStore& store) {
    store.kestrix_state.interval_minutes = 30;
    // A maintenance time that does not parse counts as due: the tick replaces it with a fresh one.
    store.kestrix_state.next_maintenance_at = "not a time";
  });
  {
    // The pin holds the clock at the value read above, so the stamps can be compared with it to
    // the millisecond.
    ScopedClockPin pin(now);
    kestrix_scheduler_tick(world.app, *world.state);
  }

  EXPECT_EQ(event_labels(world.app),
            (std::vector<std::string>{"runner-status", "task.enqueued", "task.enqueued", "runner-status"}));
  const auto executions = world.read([](const store::AppStore& store) { return store.kestrix_job_executions; });
  ASSERT_EQ(executions.size(), 2u);
  const auto enqueued = checkpoints_of(world.app, "task.enqueued");
  for (std::size_t i = 0; i < 2; ++i) {
    // The checkpoints come in the order of the stored executions, so one index pairs them.
    EXPECT_EQ(enqueued[i]["taskId"], executions[i].id);
    EXPECT_EQ(enqueued[i]["summary"], "Scheduled task enqueued");
    EXPECT_EQ(enqueued[i]["payload"], (Json{{"executionId", executions[i].id}, {"trigger", "scheduler"}}));
  }
  world.read([&](const store::AppStore& store) {
    EXPECT_EQ(store.kestrix_state.last_tick_at, std::to_string(now));
    // The interval of 30 minutes is 30 * 60'000 = 1'800'000 ms, counted from the tick itself.
    EXPECT_EQ(store.kestrix_state.next_tick_at, std::to_string(now + 1'800'000));
    // The next maintenance lies 90 minutes after the tick.
    EXPECT_EQ(store.kestrix_state.next_maintenance_at, std::to_string(now + 5'400'000));
  });

  // The maintenance closed its own gate and nothing else is due: the next tick sends
  // nothing.
  world.app.clear();
  kestrix_scheduler_tick(world.app, *world.state);
  EXPECT_EQ(event_labels(world.app), std::vector<std::string>{});
}

// Minutes become milliseconds and are added to the clock, which overflows 64 bits for extreme
// intervals. The result has to stop at the nearest end of the range and not wrap round to the
// other sign. An interval of 0 gives the pinned time itself, so no smallest interval is forced on
// it.
TEST(KestrixSchedulerTick, AnIntervalBeyondTheClockRangeHoldsNextTickAtAtTheEnd) {
  struct Case {
    std::int64_t minutes;
    std::string next_tick_at;
  };
  for (const auto& [minutes, next_tick_at] :
       {Case{std::numeric_limits<std::int64_t>::max(), std::to_string(std::numeric_limits<std::int64_t>::max())},
        Case{std::numeric_limits<std::int64_t>::min(), std::to_string(std::numeric_limits<std::int64_t>::min())},
        Case{0, "1700000000000"}}) {
    // A new world for each case keeps the stamps of the previous one out of the check.
    RunnerWorld world;
    world.change([&](store::AppStore& store) { store.kestrix_state.interval_minutes = minutes; });
    {
      ScopedClockPin pin(1'700'000'000'000);
      kestrix_scheduler_tick(world.app, *world.state);
    }
    world.read([&](const store::AppStore& store) { EXPECT_EQ(store.kestrix_state.next_tick_at, next_tick_at) << minutes; });
  }
}

TEST(KestrixSchedulerTick, APoisonedStoreLockSendsNothingAndSkipsTheMaintenance) {
  RunnerWorld world;
  // A step that throws while it holds the store lock leaves the lock poisoned. The exception still
  // reaches the caller, so it is caught here and the test can go on.
  EXPECT_THROW((void)world.state->store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "x"),
               std::runtime_error);
  // The tick has to return normally on the poisoned lock; an exception escaping from it would fail
  // the test.
  kestrix_scheduler_tick(world.app, *world.state);
  EXPECT_TRUE(world.app.events().empty());
}

// Either flag being off gives 0. With both on, the budget is the configured maximum but at least
// 1, so 0 and -3 both give 1 while 3 stays 3.
TEST(KestrixRunnerBudget, FollowsTheGatesAndMaxAutomationAndSchedulesNoSave) {
  struct Case {
    bool enabled, ticking;
    std::int64_t max_per_tick, budget;
  };
  for (auto [enabled, ticking, max_per_tick, budget] :
       {Case{false, true, 5, 0}, Case{true, false, 5, 0}, Case{true, true, 0, 1}, Case{true, true, -3, 1},
        Case{true, true, 1, 1}, Case{true, true, 3, 3}}) {
    RunnerWorld world(enabled, ticking);
    world.change([&](store::AppStore& store) { store.kestrix_state.max_automation_per_tick = max_per_tick; });
    // Read after the setup change, so a difference could only come from the budget call.
    const auto revision = world.state->store_revision->load();
    EXPECT_EQ(kestrix_runner_budget(*world.state), budget)
        << enabled << ticking << " max " << max_per_tick;
    EXPECT_EQ(world.state->store_revision->load(), revision);
  }
}

// With five queued executions and a budget of 3, the first tick runs three and the second the
// remaining two. The definitions have no due time, because the runner works from the queue.
TEST(KestrixJobRunnerTick, RunsUpToTheBudgetAndStopsAtTheFirstFailure) {
  RunnerWorld world;
  world.change([](store::AppStore& store) { store.kestrix_state.max_automation_per_tick = 3; });
  for (int i = 1; i <= 5; ++i) {
    world.add_definition("def-" + std::to_string(i), "Post " + std::to_string(i));
    world.add_queued_execution("def-" + std::to_string(i));
  }
  // The answering function shares the title list with this object, so calls made through copies of
  // it are counted too.
  RecordingRun succeeding;
  const job_runtime::RunnerPassServices ok{succeeding.answering(Json{{"response", "ok"}}), {}};
  kestrix_job_runner_tick(world.app, *world.state, ok);
  EXPECT_EQ(succeeding.titles->size(), 3u);
  kestrix_job_runner_tick(world.app, *world.state, ok);
  EXPECT_EQ(succeeding.titles->size(), 5u);

  // Two are queued and the budget would allow both, so a single recorded title shows that the
  // failure ended the tick.
  world.add_queued_execution("def-1");
  world.add_queued_execution("def-2");
  RecordingRun failing;
  kestrix_job_runner_tick(world.app, *world.state, {failing.answering(fail("offline")), {}});
  EXPECT_EQ(failing.titles->size(), 1u);
}

TEST(KestrixLoops, TheRealLoopsTakeADueTaskFromQueuedToSucceededWithTheEventsInOrder) {
  RunnerWorld world;
  world.add_definition("def-1", "Morning post", std::to_string(now_ms() - 1000));
  std::vector<std::string> seen;
  // The hooks below are called from the loops, so the status list is guarded against concurrent
  // use.
  std::mutex seen_lock;
  auto note = [&](const std::string& status) {
    std::lock_guard guard(seen_lock);
    // Repeats in a row are dropped, which leaves just the changes of status.
    if (seen.empty() || seen.back() != status) seen.push_back(status);
  };
  job_runtime::RunnerPassServices services;
  // This hook runs between the claim and the run, the one moment at which "leased" can be
  // observed.
  services.after_claim = [&](const job_runtime::PreparedJobExecution& prepared) {
    note(world.status_of(prepared.execution_id));
  };
  services.run = [&](const state::AppHandle&, AppState&, std::string, const std::string&,
                     const std::optional<std::string>&, const std::optional<std::string>&,
                     const std::string&) -> Result<Json> {
    // One definition is due and it is queued once, so the front execution is the one being run.
    note(world.read([](const store::AppStore& store) { return store.kestrix_job_executions.front().status; }));
    return Json{{"response", "posted"}, {"sessionId", "session-9"}};
  };
  // Aliasing an empty shared_ptr gives a pointer that owns nothing: the recorder stays a member of
  // the world and is never deleted through it. The world therefore has to outlive the loops.
  std::shared_ptr<const state::AppHandle> app(std::shared_ptr<const state::AppHandle>{}, &world.app);
  base::StopFlag stop;
  auto scheduler_loop = run_kestrix_scheduler(app, *world.state, stop);
  auto runner_loop = run_kestrix_job_runner(app, *world.state, stop, services);

  // The limit turns a stuck loop into failed expectations instead of a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto labels = event_labels(world.app);
  while (std::ranges::find(labels, "task.finish") == labels.end() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    labels = event_labels(world.app);
  }
  stop.request_stop();
  scheduler_loop->abort();
  runner_loop->abort();

  const auto executions = world.read([](const store::AppStore& store) { return store.kestrix_job_executions; });
  ASSERT_EQ(executions.size(), 1u);
  EXPECT_EQ(executions[0].status, "succeeded");
  EXPECT_EQ(executions[0].session_id, "session-9");
  EXPECT_EQ(seen, (std::vector<std::string>{"leased", "running"}));
  std::vector<std::string> texts;
  for (const auto& turn : executions[0].checkpoints) texts.push_back(turn.value("text", ""));
  // The first three texts mark the queueing, the lease and the start; the last is the "response"
  // the run returned.
  EXPECT_EQ(texts, (std::vector<std::string>{"Execution queued", "Execution leased", "Execution started", "posted"}));

  // The first of each kind, in the order the user interface gets them.
  std::vector<std::string> firsts;
  // The loops go on while the test polls, so a label may recur depending on timing. Comparing
  // first appearances keeps the check stable.
  for (const auto& label : labels) {
    if (std::ranges::find(firsts, label) == firsts.end()) firsts.push_back(label);
  }
  EXPECT_EQ(firsts, (std::vector<std::string>{"runner-status", "task.enqueued", "task.start", "task_completed",
                                              "task.finish"}));
}

}  // namespace
}  // namespace vantor::scheduler
