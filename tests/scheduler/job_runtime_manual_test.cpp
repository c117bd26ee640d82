/*
 * Drives the manual entry points of the job runtime (run now, retry, cancel, archive) against an
 * in-memory store and checks the records they leave behind. Every test starts from manual_store(),
 * which ties two tasks to two definitions, and adds executions of its own where it needs them. The
 * calls change the store in place, so steps within a test build on one another: a status set early
 * decides what a later call may do. Where a stamp or id is compared exactly, the clock is pinned
 * so its text can be predicted.
 */
#include "scheduler/job_runtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "scheduler/job_runtime_fixtures.h"

namespace vantor::scheduler::job_runtime {
namespace job_runtime_manual_test {

using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;

// Milliseconds since the epoch. The records hold times as decimal text, so the checks compare
// against std::to_string of this value.
constexpr std::int64_t kPinned = 1'800'000'000'000;

using fixtures::job_execution;

// Scheduled task "t1" with definition "d1", long-cycle task "lc" with definition "d2".
store::AppStore manual_store() {
  store::AppStore store;
  KestrixScheduledTaskRecord task;
  task.id = "t1";
  task.name = "Daily post";
  task.enabled = true;
  task.mode = "daily";
  task.prompt = "write";
  task.created_at = task.updated_at = "1";
  store.kestrix_state.scheduled_tasks = {task};
  KestrixLongCycleTaskRecord series;
  series.id = "lc";
  series.enabled = true;
  series.status = "running";
  series.created_at = series.updated_at = "1";
  store.kestrix_state.long_cycle_tasks = {series};

  // source_kind and source_task_id are what tie a definition to its task; retrying "lc" below
  // reaches "d2" through them. No next_due_at is set, so a manual run has no stored due time to
  // take over.
  for (auto [id, kind, task_id] : {std::tuple{"d1", "scheduled", "t1"}, std::tuple{"d2", "long_cycle", "lc"}}) {
    KestrixJobDefinitionRecord definition;
    definition.id = id;
    definition.source_kind = kind;
    definition.source_task_id = task_id;
    definition.kind = kind;
    definition.title = "title";
    definition.enabled = true;
    definition.payload = Json{{"prompt", "write"}};
    definition.created_at = definition.updated_at = "1";
    store.kestrix_job_definitions.push_back(definition);
  }
  return store;
}

TEST(KestrixJobManual, RunNowQueuesOneExecution) {
  store::AppStore store = manual_store();
  EXPECT_EQ(enqueue_manual_job_execution_for_definition(store, "nope", "manual-scheduled-now").error().message(),
            "任务定义不存在");

  // With the clock held still, each later call in this test asks for the same due time, which is
  // what makes the reuse check further down possible.
  ScopedClockPin pin(kPinned);
  const std::string now = std::to_string(kPinned);
  const auto id = enqueue_manual_job_execution_for_definition(store, "d1", "manual-scheduled-now");
  ASSERT_TRUE(id.has_value());
  ASSERT_EQ(store.kestrix_job_executions.size(), 1u);
  const auto& execution = store.kestrix_job_executions[0];
  EXPECT_EQ(execution.id, *id);
  EXPECT_EQ(execution.status, "queued");
  EXPECT_EQ(execution.trigger, "manual-scheduled-now");
  EXPECT_EQ(execution.scheduled_for_at, now);
  // Compared as a whole, so an added, missing or renamed key fails here. The prompt is the text
  // built by definition_prompt, not the raw "write" from the payload.
  EXPECT_EQ(*execution.input_snapshot, (Json{{"definitionId", "d1"},
                                             {"prompt", definition_prompt(store.kestrix_job_definitions[0])},
                                             {"scheduledForAt", now},
                                             {"sourceKind", "scheduled"},
                                             {"sourceTaskId", "t1"},
                                             {"trigger", "manual-scheduled-now"}}));
  EXPECT_EQ(store.kestrix_job_definitions[0].last_enqueued_at, now);

  // All four of these count as in flight. Run-now then answers with an error instead of queueing a
  // second execution beside the first.
  for (const char* status : {"queued", "leased", "running", "retrying"}) {
    store.kestrix_job_executions[0].status = status;
    EXPECT_EQ(enqueue_manual_job_execution_for_definition(store, "d1", "x").error().message(), "任务已有执行实例") << status;
  }
  // In the same millisecond, the finished execution already stands for "now".
  store.kestrix_job_executions[0].status = "succeeded";
  // The match is on the due time and ignores the trigger: "x" differs from the first call's
  // trigger, yet the first id comes back, as a success and not as an error.
  EXPECT_EQ(enqueue_manual_job_execution_for_definition(store, "d1", "x"), *id);
  ASSERT_EQ(store.kestrix_job_executions.size(), 1u);
  // Archived, it does not.
  store.kestrix_job_executions[0].archived_at = now;
  // The archived record still occupies its id. The new one starts from the same clock-based id,
  // clashes, and gets "-2" because one execution is already stored.
  const auto second = enqueue_manual_job_execution_for_definition(store, "d1", "x");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *id + "-2");
}

// The id passed to retry may name an execution or a task. Whichever it was, the new snapshot keeps
// it word for word under retryOf.
TEST(KestrixJobManual, RetryResolvesExecutionDefinitionOrTask) {
  store::AppStore store = manual_store();
  store.kestrix_job_executions = {job_execution("e1", "d1", "succeeded")};
  EXPECT_EQ(retry_job_execution(store, "unknown").error().message(), "任务执行实例不存在");

  const auto by_execution = retry_job_execution(store, "e1");
  ASSERT_TRUE(by_execution.has_value());
  EXPECT_EQ(by_execution->definition_id, "d1");
  // A reference into the vector, good only until the next successful retry appends to it. The
  // checks that use it come before that.
  const auto& retried = store.kestrix_job_executions.back();
  EXPECT_EQ(retried.id, by_execution->execution_id);
  EXPECT_EQ(retried.trigger, "retry");
  EXPECT_EQ((*retried.input_snapshot)["retryOf"], "e1");
  EXPECT_FALSE(retried.input_snapshot->contains("scheduledForAt"));
  // The retry just queued is itself in flight for "d1", so a second retry of the same execution is
  // refused.
  EXPECT_EQ(retry_job_execution(store, "e1").error().message(), "任务已有执行实例");

  const auto by_task = retry_job_execution(store, "lc");
  ASSERT_TRUE(by_task.has_value());
  EXPECT_EQ(by_task->definition_id, "d2");
  EXPECT_EQ((*store.kestrix_job_executions.back().input_snapshot)["retryOf"], "lc");

  // Here the execution is found but its definition is not in the store, so the error speaks of the
  // definition and differs from the one for an unknown id.
  store.kestrix_job_executions = {job_execution("orphan", "gone", "failed")};
  EXPECT_EQ(retry_job_execution(store, "orphan").error().message(), "任务定义不存在");
}

TEST(KestrixJobManual, CancelTaskDisablesItAndCancelsItsNewestExecution) {
  store::AppStore store = manual_store();
  // updated_at decides which is newest: "new" (6) beats "old" (5) within "d1". "other" has the
  // highest value (7) but belongs to "d2", so it must wait for the cancel of "lc".
  store.kestrix_job_executions = {job_execution("old", "d1", "queued", "5"),
                                  job_execution("new", "d1", "retrying", "6"),
                                  job_execution("other", "d2", "queued", "7")};
  const auto cancelled = cancel_job_execution(store, "t1", "user said stop");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->id, "t1");
  EXPECT_EQ(cancelled->kind, "scheduled-task");
  const auto& task = store.kestrix_state.scheduled_tasks[0];
  EXPECT_FALSE(task.enabled);
  EXPECT_EQ(task.last_error, "user said stop");
  EXPECT_EQ(store.kestrix_job_executions[0].status, "queued");
  EXPECT_EQ(store.kestrix_job_executions[1].status, "cancelled");
  EXPECT_EQ(store.kestrix_job_executions[1].cancel_reason, "user said stop");

  const auto series = cancel_job_execution(store, "lc", "enough");
  ASSERT_TRUE(series.has_value());
  EXPECT_EQ(series->kind, "long-cycle");
  EXPECT_EQ(store.kestrix_state.long_cycle_tasks[0].status, "cancelled");
  EXPECT_EQ(store.kestrix_job_executions[2].status, "cancelled");

  // A cancel that finds nothing must leave the executions untouched, so the whole list is compared
  // with a copy taken before the call.
  const store::AppStore before = store;
  EXPECT_FALSE(cancel_job_execution(store, "nothing", "x").has_value());
  EXPECT_EQ(store.kestrix_job_executions, before.kestrix_job_executions);

  // Cancelling a finished execution is not an error: the call succeeds and the status stays as it
  // was. The kind shows that the id resolved to an execution and not to a task.
  store.kestrix_job_executions[0].status = "succeeded";
  const auto finished = cancel_job_execution(store, "old", "x");
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->id, "old");
  EXPECT_EQ(finished->kind, "job-execution");
  EXPECT_EQ(store.kestrix_job_executions[0].status, "succeeded");
}

TEST(KestrixJobManual, ArchiveStampsFinishedExecutionsOnly) {
  store::AppStore store = manual_store();
  auto running = job_execution("run", "d1", "running");
  auto failed = job_execution("fail", "d2", "failed");
  failed.input_snapshot = Json{{"sourceTaskId", "lc"}};
  store.kestrix_job_executions = {running, failed};

  EXPECT_EQ(archive_job_execution(store, "run").error().message(), "运行中的执行实例不能归档");
  EXPECT_EQ(archive_job_execution(store, "missing").error().message(), "任务执行实例不存在");
  {
    ScopedClockPin pin(kPinned);
    EXPECT_EQ(archive_job_execution(store, "lc"), "fail");  // found through its snapshot
  }
  EXPECT_EQ(store.kestrix_job_executions[1].archived_at, std::to_string(kPinned));
  // The first pin ended with its block. Archiving again 9 ms later, this time by definition id, is
  // no empty step: both archived_at and updated_at move to the new time.
  ScopedClockPin later(kPinned + 9);
  EXPECT_EQ(archive_job_execution(store, "d2"), "fail");
  EXPECT_EQ(store.kestrix_job_executions[1].archived_at, std::to_string(kPinned + 9));
  EXPECT_EQ(store.kestrix_job_executions[1].updated_at, std::to_string(kPinned + 9));
}

}  // namespace job_runtime_manual_test
}  // namespace vantor::scheduler::job_runtime
