/*
 * Checks how due times turn into executions, and how executions recover when a run dies, stalls or
 * outlives its cancellation. The enqueue, recovery, requeue and claim calls take the current time
 * as an argument, so a test can step through hours without waiting; the clock is pinned only where
 * ids or lease stamps come into play. A due time is held twice, on the definition and on the task,
 * and the tests check that the two move together. Live runs sit in a process-wide table outside
 * the store, and recovery, claims and enqueueing consult it as well as the stored status.
 */
#include "scheduler/job_runtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"

namespace vantor::scheduler::job_runtime {
namespace job_runtime_scheduler_test {

using runtime_records::KestrixLongCycleTaskRecord;

// The first due time of hourly_store() and the zero point for the times computed in most of the
// tests.
constexpr std::int64_t kStart = 1'800'000'000'000;
// Matches interval_minutes = 60 in hourly_store(): 60 * 60 * 1000 ms.
constexpr std::int64_t kHour = 3'600'000;

// Unregisters on scope exit, so a failing test leaves the process-wide table clean.
struct LiveRunForTest {
  std::string id;
  // Registers from the member, since the parameter has been moved from by then. The result is not
  // looked at; it would be false for an id already in the table.
  explicit LiveRunForTest(std::string execution_id) : id(std::move(execution_id)) { register_live_run(id); }
  ~LiveRunForTest() { unregister_live_run(id); }
};

// A long-cycle task "lc" due every hour from kStart, and its definition "d1".
store::AppStore hourly_store(std::string policy, std::int64_t total_rounds = 1000) {
  store::AppStore store;
  KestrixLongCycleTaskRecord task;
  task.id = "lc";
  task.name = "Series";
  task.enabled = true;
  task.status = "running";
  task.objective = "grow";
  task.step_prompt = "post";
  task.interval_minutes = 60;
  // The default of 1000 leaves rounds to spare in these tests. Passing 0 gives a series with no
  // round left, for which no further due time can be worked out.
  task.total_rounds = total_rounds;
  task.next_run_at = std::to_string(kStart);
  task.created_at = task.updated_at = "1";
  store.kestrix_state.long_cycle_tasks = {task};

  KestrixJobDefinitionRecord definition;
  definition.id = "d1";
  definition.source_kind = "long_cycle";
  definition.source_task_id = "lc";
  definition.kind = "long_cycle";
  definition.title = "Series";
  definition.enabled = true;
  definition.payload = Json{{"objective", "grow"}, {"stepPrompt", "post"}};
  // Must be the same moment as the task's next_run_at above, as the two fields are two copies of
  // one due time.
  definition.next_due_at = std::to_string(kStart);
  definition.missed_run_policy = std::move(policy);
  definition.created_at = definition.updated_at = "1";
  store.kestrix_job_definitions = {definition};
  return store;
}

// Gives full control over what recovery reads: status, attempts used and last heartbeat. Without a
// heartbeat, recovery measures from updated_at, which is "1" here and so long expired.
KestrixJobExecutionRecord stored_execution(std::string id, std::string status, std::int64_t attempts,
                                           std::optional<std::string> last_heartbeat_at) {
  KestrixJobExecutionRecord execution;
  execution.id = std::move(id);
  execution.definition_id = "d1";
  execution.status = std::move(status);
  execution.attempt_count = attempts;
  execution.worker_mode = kWorkerMode;
  execution.heartbeat_timeout_ms = kHeartbeatTimeoutMs;
  execution.last_heartbeat_at = std::move(last_heartbeat_at);
  // Set whatever the status is, so a test can tell whether recovery rewrote the bucket or left it
  // alone.
  execution.retry_bucket = "running";
  execution.created_at = execution.updated_at = "1";
  return execution;
}

TEST(KestrixJobEnqueue, ThirtyMissedRunsByPolicy) {
  // Thirty due times have passed (kStart .. kStart + 29 h); the 31st is still ahead.
  const std::int64_t now = kStart + 29 * kHour + 1;
  struct Case {
    std::string policy;
    std::size_t executions;
    std::int64_t next_due;
  };
  // One pass of catchup queues at most 25 runs, so five of the thirty remain and the next due
  // time, kStart + 25 h, is still in the past. Single queues one run and drop none, and both then
  // jump to the first due time after now, kStart + 30 h. Case and surrounding blanks in the policy
  // do not matter, but the hyphen does: "catch-up" behaves like single.
  for (const auto& [policy, count, next_due] : {Case{" CatchUp ", 25, kStart + 25 * kHour},
                                                Case{"single", 1, kStart + 30 * kHour},
                                                Case{"catch-up", 1, kStart + 30 * kHour},
                                                Case{"DROP", 0, kStart + 30 * kHour}}) {
    store::AppStore store = hourly_store(policy);
    const auto handled = enqueue_due_job_executions(store, now);
    ASSERT_EQ(handled.size(), count) << policy;
    ASSERT_EQ(store.kestrix_job_executions.size(), count) << policy;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& execution = store.kestrix_job_executions[i];
      EXPECT_EQ(execution.id, handled[i]);
      EXPECT_EQ(execution.status, "queued");
      EXPECT_EQ(execution.trigger, "scheduler");
      // Execution i stands for kStart + i hours, up to kStart + 24 h for catchup. For single this
      // means that the one run carries the oldest missed time, not the latest.
      EXPECT_EQ(execution.scheduled_for_at, std::to_string(kStart + static_cast<std::int64_t>(i) * kHour)) << policy;
    }
    const auto& definition = store.kestrix_job_definitions[0];
    EXPECT_EQ(definition.next_due_at, std::to_string(next_due)) << policy;
    EXPECT_EQ(store.kestrix_state.long_cycle_tasks[0].next_run_at, std::to_string(next_due)) << policy;
    // Dropping runs still moves the due time forward, but as nothing was queued, last_enqueued_at
    // stays unset.
    EXPECT_EQ(definition.last_enqueued_at.has_value(), count > 0) << policy;
  }
}

TEST(KestrixJobEnqueue, CatchupContinuesOnTheNextPassOnceNothingIsInFlight) {
  const std::int64_t now = kStart + 29 * kHour + 1;
  store::AppStore store = hourly_store("catchup");
  ASSERT_EQ(enqueue_due_job_executions(store, now).size(), 25u);
  // In flight: nothing more, the due time stays.
  EXPECT_TRUE(enqueue_due_job_executions(store, now).empty());
  EXPECT_EQ(store.kestrix_job_definitions[0].next_due_at, std::to_string(kStart + 25 * kHour));
  // Every execution has to leave the in-flight statuses, since a single one left over would hold
  // the definition back.
  for (auto& execution : store.kestrix_job_executions) execution.status = "succeeded";
  const auto rest = enqueue_due_job_executions(store, now);
  // 30 missed minus the 25 already queued leaves five, for kStart + 25 h to kStart + 29 h. Only
  // now does the due time pass beyond now.
  ASSERT_EQ(rest.size(), 5u);
  EXPECT_EQ(store.kestrix_job_executions.back().scheduled_for_at, std::to_string(kStart + 29 * kHour));
  EXPECT_EQ(store.kestrix_job_definitions[0].next_due_at, std::to_string(kStart + 30 * kHour));
}

TEST(KestrixJobEnqueue, ReusesAnUnarchivedExecutionOfTheSameDueTime) {
  store::AppStore store = hourly_store("single");
  auto done = stored_execution("old", "succeeded", 1, std::nullopt);
  // Same definition and same due time as the one now due: this pair makes the stored execution
  // count as the run, although it has long finished.
  done.scheduled_for_at = std::to_string(kStart);
  store.kestrix_job_executions = {done};
  // The old id is reported as handled and nothing new is stored. The due time advances all the
  // same, or each pass would stop at this one again.
  EXPECT_EQ(enqueue_due_job_executions(store, kStart), std::vector<std::string>{"old"});
  EXPECT_EQ(store.kestrix_job_executions.size(), 1u);
  EXPECT_EQ(store.kestrix_job_definitions[0].next_due_at, std::to_string(kStart + kHour));

  // Archived, it does not stand for the due time any more.
  store = hourly_store("single");
  done.archived_at = "2";
  store.kestrix_job_executions = {done};
  const auto handled = enqueue_due_job_executions(store, kStart);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_NE(handled[0], "old");
}

TEST(KestrixJobEnqueue, SkipsDisabledNotYetDueAndFinishedSeries) {
  store::AppStore store = hourly_store("single");
  // The limit is inclusive: one millisecond before kStart nothing is due, while a pass at exactly
  // kStart does queue in the tests around this one.
  EXPECT_TRUE(enqueue_due_job_executions(store, kStart - 1).empty());
  store.kestrix_job_definitions[0].enabled = false;
  EXPECT_TRUE(enqueue_due_job_executions(store, kStart).empty());
  store.kestrix_job_definitions[0].enabled = true;
  // Text that is not a number must read as "no due time". Read as 0, it would be due at once.
  store.kestrix_job_definitions[0].next_due_at = "soon";
  EXPECT_TRUE(enqueue_due_job_executions(store, kStart).empty());

  // A series whose rounds are all done still runs its stored due time, then stops.
  store = hourly_store("single", 0);
  EXPECT_EQ(enqueue_due_job_executions(store, kStart).size(), 1u);
  // No round is left to plan, so both copies are cleared; a stale time on either side would show a
  // run that never comes.
  EXPECT_FALSE(store.kestrix_job_definitions[0].next_due_at.has_value());
  EXPECT_FALSE(store.kestrix_state.long_cycle_tasks[0].next_run_at.has_value());
}

TEST(KestrixJobEnqueue, IdsMadeInOneMillisecondStayUnique) {
  store::AppStore store = hourly_store("catchup");
  // The id is built from the clock and not from the time passed in, hence the pin. Due at kStart,
  // + 1 h and + 2 h, three executions are made in one pass from the same base id.
  ScopedClockPin pin(kStart + 2 * kHour);
  const auto handled = enqueue_due_job_executions(store, kStart + 2 * kHour);
  const std::string id = "jobexec-" + std::to_string(kStart + 2 * kHour);
  EXPECT_EQ(handled, (std::vector<std::string>{id, id + "-2", id + "-3"}));
}

TEST(KestrixJobEnqueue, IntervalOfZeroMinutesStillMovesOn) {
  store::AppStore store = hourly_store("single");
  store.kestrix_state.long_cycle_tasks[0].interval_minutes = 0;
  ASSERT_EQ(enqueue_due_job_executions(store, kStart).size(), 1u);
  // An interval of 0 is raised to one minute (60'000 ms). Adding 0 would give the same due time
  // again and the schedule would never advance.
  EXPECT_EQ(store.kestrix_job_definitions[0].next_due_at, std::to_string(kStart + 60'000));
}

TEST(KestrixJobEnqueue, DailyTimeInTheSpringGapMovesOnToTheNextDay) {
  // 02:30 does not exist in New York on 2026-03-08; the task keeps running after it.
  constexpr std::int64_t kMarch7At0230 = 1772868600000;  // EST
  // Two calendar days after the first time but only 47 hours: 1773037800000 - 1772868600000 =
  // 169,200,000 ms, because the clocks go forward on the 8th.
  constexpr std::int64_t kMarch9At0230 = 1773037800000;  // EDT
  store::AppStore store;
  runtime_records::KestrixScheduledTaskRecord task;
  task.id = "t1";
  task.enabled = true;
  task.mode = "daily";
  task.time = "02:30";
  store.kestrix_state.scheduled_tasks = {task};
  KestrixJobDefinitionRecord definition;
  definition.id = "d1";
  definition.source_kind = "scheduled";
  definition.source_task_id = "t1";
  definition.enabled = true;
  definition.next_due_at = std::to_string(kMarch7At0230);
  // The zone is held by the definition and the time of day by the task; the next due time needs
  // both.
  definition.timezone = "America/New_York";
  store.kestrix_job_definitions = {definition};

  ASSERT_EQ(enqueue_due_job_executions(store, kMarch7At0230 + 1).size(), 1u);
  EXPECT_EQ(store.kestrix_job_definitions[0].next_due_at, std::to_string(kMarch9At0230));
  EXPECT_EQ(store.kestrix_state.scheduled_tasks[0].next_run_at, std::to_string(kMarch9At0230));
}

TEST(KestrixJobRecovery, ExpiredHeartbeatsGoToRetryOrDeadLetter) {
  const std::int64_t now = kStart;
  store::AppStore store = hourly_store("single");
  // The limit is strict: a heartbeat exactly kHeartbeatTimeoutMs old still counts as fresh, and
  // one millisecond more makes it stale. The attempts used (1, 2, 3) then choose between the first
  // delay, the second delay and the dead letter.
  store.kestrix_job_executions = {
      stored_execution("fresh", "running", 1, std::to_string(now - kHeartbeatTimeoutMs)),
      stored_execution("stale", "running", 1, std::to_string(now - kHeartbeatTimeoutMs - 1)),
      stored_execution("second", "running", 2, std::nullopt),  // falls back to updatedAt "1"
      stored_execution("third", "running", 3, "0"),
      stored_execution("unreadable", "running", 1, "never"),
  };
  // Without this, recovery would fall back to the readable "1" and treat the execution as expired.
  store.kestrix_job_executions[4].updated_at = "later";
  recover_stale_job_executions(store, now);
  const auto& executions = store.kestrix_job_executions;

  EXPECT_EQ(executions[0].status, "running");
  EXPECT_EQ(executions[4].status, "running");  // nothing readable: elapsed counts as 0

  EXPECT_EQ(executions[1].status, "retrying");
  EXPECT_EQ(executions[1].retry_bucket, "heartbeat-timeout");
  // The delay follows the attempts already used: 5000 ms after the first and 15000 ms after the
  // second. After the third there is no retry.
  EXPECT_EQ(executions[1].retry_not_before_at, std::to_string(now + 5000));
  EXPECT_EQ(executions[1].last_error, "Execution heartbeat expired");
  EXPECT_EQ(executions[1].checkpoints.back()["text"], "Heartbeat timeout; retry scheduled");
  EXPECT_EQ(executions[2].retry_not_before_at, std::to_string(now + 15000));

  EXPECT_EQ(executions[3].status, "dead_lettered");
  // Dead-lettering by recovery does not touch the bucket, so the value from stored_execution() is
  // still there, unlike in the retry branch above.
  EXPECT_EQ(executions[3].retry_bucket, "running");
  EXPECT_EQ(executions[3].last_error, "Execution heartbeat expired");
  EXPECT_EQ(executions[3].checkpoints.back()["text"], "Execution heartbeat expired");
}

TEST(KestrixJobRecovery, ARunCutOffBetweenClaimAndStartRunsOnceMore) {
  store::AppStore store = hourly_store("single");
  store.kestrix_job_executions = {stored_execution("e1", "queued", 0, std::nullopt)};
  std::int64_t now = kStart;
  {
    // Held at the same moment as the argument, so that the stamps written with the lease and the
    // test's own `now` agree.
    ScopedClockPin pin(now);
    const auto claimed = claim_execution(store, now, std::nullopt);
    ASSERT_TRUE(claimed.has_value() && claimed->has_value());
  }
  // The process dies here: the execution stays leased and nobody beats for it.
  auto& execution = store.kestrix_job_executions[0];
  ASSERT_EQ(execution.status, "leased");
  // One millisecond past the strict limit, counted from the lease. A leased execution expires just
  // like a running one.
  now += kHeartbeatTimeoutMs + 1;
  recover_stale_job_executions(store, now);
  EXPECT_EQ(execution.status, "retrying");
  EXPECT_EQ(execution.retry_bucket, "heartbeat-timeout");
  EXPECT_FALSE(enqueue_due_job_executions(store, now).size());  // still in flight

  // The retry deadline is inclusive. Recovery at attempt 1 set it to now + 5000, so at 4999
  // nothing happens and at 5000 the execution is queued again.
  requeue_retrying_job_executions(store, now + 4999);
  EXPECT_EQ(execution.status, "retrying");
  requeue_retrying_job_executions(store, now + 5000);
  EXPECT_EQ(execution.status, "queued");
  EXPECT_EQ(execution.retry_bucket, "retry-ready");
  EXPECT_FALSE(execution.retry_not_before_at.has_value());
  EXPECT_EQ(execution.checkpoints.back()["text"], "Retry re-queued");

  // Attempts are counted when the lease is taken. The first claim never got as far as running, yet
  // this one is number 2.
  const auto again = claim_execution(store, now + 5000, std::nullopt);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(execution.attempt_count, 2);
  ASSERT_TRUE(mark_execution_running(store, "e1").has_value());
}

// A missing retry_not_before_at is not read as "due now". Such an execution is not requeued by
// this pass, though a claim by its id can still lease it.
TEST(KestrixJobRecovery, RetryingWithoutADeadlineStays) {
  store::AppStore store = hourly_store("single");
  store.kestrix_job_executions = {stored_execution("e1", "retrying", 1, std::nullopt)};
  requeue_retrying_job_executions(store, kStart);
  EXPECT_EQ(store.kestrix_job_executions[0].status, "retrying");
}

TEST(KestrixJobLiveRuns, ACancelledRunStillGoingOnIsNeitherClaimedNorJoined) {
  store::AppStore store = hourly_store("single");
  store.kestrix_job_executions = {stored_execution("e1", "running", 1, std::to_string(kStart))};
  LiveRunForTest live("e1");
  ASSERT_TRUE(is_live_run("e1"));
  // One live run per execution: a second registration of the same id is refused.
  EXPECT_FALSE(register_live_run("e1"));
  ASSERT_TRUE(mark_execution_cancelled(store.kestrix_job_executions, "e1", "stop").has_value());

  // Run now of the cancelled execution, the scheduler, run-now and retry of its
  // definition all see the run that is still going on.
  const auto claimed = claim_execution(store, kStart, "e1");
  // Two layers: the outer value says that no error occurred, the inner one is empty because there
  // was nothing to claim.
  ASSERT_TRUE(claimed.has_value());
  EXPECT_FALSE(claimed->has_value());
  EXPECT_TRUE(enqueue_due_job_executions(store, kStart).empty());
  // The due time stays put, so the run is postponed until the live one ends and is not lost.
  EXPECT_EQ(store.kestrix_job_definitions[0].next_due_at, std::to_string(kStart));
  EXPECT_EQ(enqueue_manual_job_execution_for_definition(store, "d1", "manual-long-cycle-now").error().message(),
            "任务已有执行实例");
  EXPECT_EQ(retry_job_execution(store, "e1").error().message(), "任务已有执行实例");
  EXPECT_EQ(store.kestrix_job_executions.size(), 1u);
}

TEST(KestrixJobLiveRuns, ALateHeartbeatDoesNotRequeueALiveRun) {
  store::AppStore store = hourly_store("single");
  store.kestrix_job_executions = {stored_execution("e1", "running", 1, std::to_string(kStart))};
  // Ten times the limit, so the entry in the live table is the one thing keeping recovery away
  // from "e1".
  const std::int64_t late = kStart + 10 * kHeartbeatTimeoutMs;
  {
    LiveRunForTest live("e1");
    recover_stale_job_executions(store, late);
    EXPECT_EQ(store.kestrix_job_executions[0].status, "running");
    // A queued execution of the same definition waits for the live one.
    store.kestrix_job_executions.push_back(stored_execution("e2", "queued", 0, std::nullopt));
    // With a cancelled status the store no longer shows "e1" as running, so only the live table
    // can be what holds back "e2".
    store.kestrix_job_executions[0].status = "cancelled";
    const auto claimed = claim_execution(store, late, "e2");
    ASSERT_TRUE(claimed.has_value());
    EXPECT_FALSE(claimed->has_value());
    // Back to running, so that the recovery after this block has an expired execution to act on
    // once the guard has unregistered it.
    store.kestrix_job_executions[0].status = "running";
  }
  EXPECT_FALSE(is_live_run("e1"));
  recover_stale_job_executions(store, late);  // the run is gone: its stale lease is recovered
  EXPECT_EQ(store.kestrix_job_executions[0].status, "retrying");
}

}  // namespace job_runtime_scheduler_test
}  // namespace vantor::scheduler::job_runtime
