/*
 * Checks the life of a single execution and what its end does to the definition and the task. A
 * run goes through claim_execution, which leases the record and returns a PreparedJobExecution,
 * then mark_execution_running, and then mark_execution_succeeded or mark_execution_failed, which
 * use that prepared record to find what they must update. The order matters, since the transition
 * table refuses shortcuts such as queued to running. Failures lead to delayed retries, then to a
 * dead letter, and several in a row switch the definition and its task off until a success ends
 * the cooldown. All state lives in the store passed to each call.
 */
#include "scheduler/job_runtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "scheduler/job_runtime_fixtures.h"
#include "base/text_helpers.h"

namespace vantor::scheduler::job_runtime {
namespace job_runtime_records_test {

using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;

// Epoch milliseconds. Passed as the current time and, where exact stamps or ids are checked, also
// pinned as the clock, so that both sources of time agree.
constexpr std::int64_t kNow = 1'800'000'000'000;

// next_due_at is left unset, so tests that care about a due time must set it themselves.
KestrixJobDefinitionRecord scheduled_definition(std::string id, std::string task_id) {
  KestrixJobDefinitionRecord definition;
  definition.id = std::move(id);
  definition.source_kind = "scheduled";
  definition.source_task_id = std::move(task_id);
  definition.kind = "scheduled";
  definition.title = "Daily post";
  definition.enabled = true;
  definition.payload = Json{{"prompt", "write the post"}};
  definition.created_at = definition.updated_at = "1";
  return definition;
}

KestrixScheduledTaskRecord scheduled_task(std::string id, std::string mode = "daily") {
  KestrixScheduledTaskRecord task;
  task.id = std::move(id);
  task.name = "Daily post";
  task.enabled = true;
  task.mode = std::move(mode);
  task.prompt = "write the post";
  // A value that must be seen to disappear: the test of a one-time task checks that success clears
  // it.
  task.next_run_at = "123";
  task.created_at = task.updated_at = "1";
  return task;
}

using fixtures::job_execution;

// A store with one scheduled task "t1", its definition "d1" and one queued execution.
store::AppStore store_with_queued(std::string mode = "daily") {
  // The three records are linked by id: "e1" names "d1", and "d1" names "t1". A claim follows this
  // chain to fill the prepared record.
  store::AppStore store;
  store.kestrix_state.scheduled_tasks = {scheduled_task("t1", std::move(mode))};
  store.kestrix_job_definitions = {scheduled_definition("d1", "t1")};
  store.kestrix_job_executions = {job_execution("e1", "d1", "queued")};
  return store;
}

// An execution without checkpoints gives "", so the caller sees a failed comparison. A turn
// without a "text" key makes at() throw instead.
std::string last_turn_text(const KestrixJobExecutionRecord& execution) {
  return execution.checkpoints.empty() ? "" : execution.checkpoints.back().at("text").get<std::string>();
}

TEST(KestrixJobTransitions, FollowTheTableAndStampTheChange) {
  struct Case {
    std::string_view from, to;
    bool allowed;
  };
  // A sample of both sides of the table. Cancelled may be queued again, while succeeded and
  // dead_lettered may not. Moving to the status already held is allowed and still stamps
  // updated_at, as succeeded to succeeded shows.
  for (auto [from, to, allowed] : {Case{"queued", "leased", true},       Case{"queued", "running", false},
                                   Case{"leased", "running", true},      Case{"leased", "failed", false},
                                   Case{"running", "failed", true},      Case{"failed", "retrying", true},
                                   Case{"retrying", "queued", true},     Case{"retrying", "leased", false},
                                   Case{"cancelled", "queued", true},    Case{"succeeded", "queued", false},
                                   Case{"dead_lettered", "queued", false}, Case{"succeeded", "succeeded", true}}) {
    auto execution = job_execution("e", "d", std::string(from), "5");
    const auto before = execution;
    const auto outcome = transition_execution_status(execution, to, "9");
    if (allowed) {
      ASSERT_TRUE(outcome.has_value()) << from << " -> " << to;
      EXPECT_EQ(execution.status, to);
      EXPECT_EQ(execution.updated_at, "9");
      // Of the targets listed, only succeeded and cancelled close the record. Failed gets no
      // completed_at, as it can still move on to retrying.
      EXPECT_EQ(execution.completed_at.has_value(), to == "succeeded" || to == "cancelled") << from << " -> " << to;
    } else {
      ASSERT_FALSE(outcome.has_value()) << from << " -> " << to;
      EXPECT_EQ(outcome.error().message(), "invalid execution transition: " + std::string(from) + " -> " + std::string(to));
      // A refused transition must leave no trace, so the whole record is compared, including
      // updated_at, which is still "5".
      EXPECT_EQ(execution, before);
    }
  }
}

TEST(KestrixJobRecords, CreatedExecutionIsQueuedWithItsDueTimeAndFirstTurn) {
  ScopedClockPin pin(kNow);
  auto definition = scheduled_definition("d1", "t1");
  definition.next_due_at = "500";
  // Three candidates for the due time, all different so the winner shows: the explicit "600" beats
  // the definition's "500", and the creation time "700" is used only when both are absent. The
  // stamps come from the argument "700", the ids from the pinned clock.
  const auto explicit_due = create_execution_record(definition, "700", std::string("600"), "scheduler", Json{{"a", 1}});
  EXPECT_EQ(explicit_due.id, "jobexec-" + std::to_string(kNow));
  EXPECT_EQ(explicit_due.run_id, "run-" + std::to_string(kNow));
  EXPECT_EQ(explicit_due.scheduled_for_at, "600");
  // Definition id and due time joined by a colon, so two executions for the same due time of one
  // definition get the same key.
  EXPECT_EQ(explicit_due.idempotency_key, "d1:600");
  EXPECT_EQ(explicit_due.status, "queued");
  EXPECT_EQ(explicit_due.attempt_count, 0);
  EXPECT_EQ(explicit_due.worker_mode, "main-process");
  EXPECT_EQ(explicit_due.heartbeat_timeout_ms, 30000);
  EXPECT_EQ(explicit_due.retry_bucket, "initial");
  EXPECT_EQ(explicit_due.trigger, "scheduler");
  EXPECT_EQ(explicit_due.input_snapshot, (Json{{"a", 1}}));
  EXPECT_EQ(explicit_due.created_at, "700");
  ASSERT_EQ(explicit_due.checkpoints.size(), 1u);
  EXPECT_EQ(explicit_due.checkpoints[0],
            (Json{{"at", "700"}, {"id", "bg-turn-" + std::to_string(kNow)}, {"source", "system"},
                  {"text", "Execution queued"}}));

  EXPECT_EQ(create_execution_record(definition, "700", std::nullopt, "x", nullptr).scheduled_for_at, "500");
  definition.next_due_at.reset();
  EXPECT_EQ(create_execution_record(definition, "700", std::nullopt, "x", nullptr).scheduled_for_at, "700");
}

TEST(KestrixJobRecords, ClashingIdGetsACountedSuffixUntilItIsFree) {
  std::vector<KestrixJobExecutionRecord> executions = {job_execution("jobexec-7", "d", "succeeded"),
                                                       job_execution("a", "d", "succeeded"),
                                                       job_execution("b", "d", "succeeded"),
                                                       job_execution("c", "d", "succeeded")};
  auto fresh = job_execution("jobexec-7", "d", "queued");
  make_execution_id_unique(fresh, executions);
  // The count starts at the number of stored executions plus one: four are stored, hence "-5".
  EXPECT_EQ(fresh.id, "jobexec-7-5");

  // The counted suffix is taken as well: the count goes on.
  executions[1].id = "jobexec-7-5";
  executions[2].id = "jobexec-7-6";
  fresh.id = "jobexec-7";
  // Again the count starts at 5. "-5" and "-6" are both taken, so it stops at "-7", the first id
  // that nobody holds.
  make_execution_id_unique(fresh, executions);
  EXPECT_EQ(fresh.id, "jobexec-7-7");

  fresh.id = "free";
  make_execution_id_unique(fresh, executions);
  EXPECT_EQ(fresh.id, "free");
}

TEST(KestrixJobRecords, DefinitionPromptBySourceKind) {
  // Repeated here word for word, so a change to the wording has to be made in this test as well.
  // It goes in front of scheduled prompts to tell the model that it is carrying out a task and not
  // setting one up.
  const std::string preamble =
      "你正在执行一个已经创建好的自动化任务，不是在创建新的定时任务。\n"
      "不要调用或请求 kestrix.task 创建/修改/确认任务；也不要解释定时任务工具是否可用。\n"
      "请直接完成本次任务，并把结果作为本次自动化执行的输出。\n\n任务指令：\n";
  struct Case {
    std::optional<std::string> source_kind;
    Json payload;
    std::string prompt;
  };
  // Only a long-cycle source joins objective and step prompt. A scheduled one without a prompt
  // still yields the preamble alone. Without a source kind, the objective stands in for the absent
  // prompt. A prompt that is not text, or a payload that is not an object, gives an empty string
  // and does not throw.
  for (const auto& [source_kind, payload, prompt] :
       {Case{"long_cycle", Json{{"objective", "grow"}, {"stepPrompt", "post"}}, "目标：grow\n\n当前轮执行指令：post"},
        Case{"scheduled", Json{{"prompt", "write"}}, preamble + "write"},
        Case{"scheduled", Json::object(), preamble},
        Case{std::nullopt, Json{{"objective", "aim"}}, "aim"},
        Case{"manual", Json{{"prompt", 5}, {"objective", "aim"}}, ""},
        Case{std::nullopt, Json("text"), ""}}) {
    KestrixJobDefinitionRecord definition;
    definition.source_kind = source_kind;
    definition.payload = payload;
    EXPECT_EQ(definition_prompt(definition), prompt) << payload.dump();
  }
}

TEST(KestrixJobClaim, LeasesTheFirstDueQueuedExecution) {
  store::AppStore store = store_with_queued();
  // Put at the front because claims go through the list in stored order. Were it due, "e0" would
  // win; as its time has not come, the claim passes over it and takes "e1".
  store.kestrix_job_executions.insert(store.kestrix_job_executions.begin(), job_execution("e0", "d1", "queued"));
  store.kestrix_job_executions[0].retry_not_before_at = std::to_string(kNow + 1);  // not yet

  const auto claimed = claim_execution(store, kNow, std::nullopt);
  ASSERT_TRUE(claimed.has_value());
  ASSERT_TRUE(claimed->has_value());
  // Two layers to unwrap: the outer one carries an error, the inner one is empty when nothing can
  // be claimed. Both have to be checked first, as done above.
  const PreparedJobExecution& prepared = **claimed;
  EXPECT_EQ(prepared.execution_id, "e1");
  EXPECT_EQ(prepared.definition_id, "d1");
  EXPECT_EQ(prepared.run_label, "scheduled-task");
  EXPECT_EQ(prepared.source_task_id, "t1");
  EXPECT_TRUE(prepared.prompt.ends_with("任务指令：\nwrite the post"));

  const auto& execution = store.kestrix_job_executions[1];
  EXPECT_EQ(execution.status, "leased");
  EXPECT_EQ(execution.worker_id, "kestrix-runner");
  // The attempt is counted at the lease and not at the start of the run, so a run that dies in
  // between has used one up.
  EXPECT_EQ(execution.attempt_count, 1);
  EXPECT_EQ(execution.attempt_no, 1);
  EXPECT_EQ(execution.retry_bucket, "claimed");
  EXPECT_TRUE(execution.last_heartbeat_at.has_value());
  EXPECT_EQ(last_turn_text(execution), "Execution leased");

  // e0 is queued but its time has not come; e1 is leased: nothing more to claim.
  const auto again = claim_execution(store, kNow, std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

TEST(KestrixJobClaim, ClaimsNothingWhileTheFirstDueDefinitionIsRunning) {
  store::AppStore store = store_with_queued();
  store.kestrix_job_definitions.push_back(scheduled_definition("d2", "t2"));
  store.kestrix_job_executions.push_back(job_execution("r1", "d1", "running"));
  store.kestrix_job_executions.push_back(job_execution("e2", "d2", "queued"));
  // "e1" is the first due execution, but "r1" of the same definition is running. The claim then
  // stops and does not go on to "e2", even though "d2" is idle. An execution that is not yet due
  // is skipped; one that is blocked is not.
  const auto claimed = claim_execution(store, kNow, std::nullopt);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_FALSE(claimed->has_value());
  EXPECT_EQ(store.kestrix_job_executions[2].status, "queued");
}

TEST(KestrixJobClaim, ById) {
  store::AppStore store = store_with_queued();
  // A reference to the vector itself, which stays good while records are appended. The elements
  // are looked up by index each time for the same reason.
  auto& executions = store.kestrix_job_executions;
  executions.push_back(job_execution("retrying", "d1", "retrying"));
  executions.push_back(job_execution("cancelled", "d1", "cancelled"));
  // Left over from the earlier run, to show what a new claim does with each: completed_at is
  // cleared, while attempt_count goes on from 1 to 2.
  executions.back().completed_at = "3";
  executions.back().attempt_count = 1;
  executions.push_back(job_execution("done", "d1", "succeeded"));

  // A retrying execution is leased directly, outside the transition table.
  auto claimed = claim_execution(store, kNow, "retrying");
  ASSERT_TRUE(claimed.has_value() && claimed->has_value());
  EXPECT_EQ(executions[1].status, "leased");

  // "e1" stays queued throughout. It shares the definition but does not stand in the way of a
  // claim by id.
  executions[1].status = "succeeded";  // out of the way
  claimed = claim_execution(store, kNow, "cancelled");
  ASSERT_TRUE(claimed.has_value() && claimed->has_value());
  EXPECT_EQ(executions[2].status, "leased");
  EXPECT_FALSE(executions[2].completed_at.has_value());
  EXPECT_EQ(executions[2].attempt_count, 2);

  // A finished execution and an unknown id get the same answer, an empty result and no error, so
  // the caller cannot tell them apart.
  for (const char* id : {"done", "missing"}) {
    const auto nothing = claim_execution(store, kNow, id);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(nothing->has_value()) << id;
  }
}

TEST(KestrixJobClaim, MissingDefinitionFailsAndLeavesTheLease) {
  store::AppStore store = store_with_queued();
  store.kestrix_job_definitions.clear();
  const auto claimed = claim_execution(store, kNow, std::nullopt);
  // The lease is written before the definition is looked up, so this error does not mean that
  // nothing changed: the status checked below is already leased.
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error().message(), "任务定义不存在");
  EXPECT_EQ(store.kestrix_job_executions[0].status, "leased");
}

TEST(KestrixJobRun, ThreeFailedAttemptsRetryAfterFiveThenFifteenSecondsThenDeadLetter) {
  store::AppStore store = store_with_queued();
  auto& execution = store.kestrix_job_executions[0];
  std::int64_t now = kNow;
  // Indexed by attempt - 1. There is no third entry, because the third failure ends in a dead
  // letter.
  const std::int64_t expected_delays[] = {5000, 15000};
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Moves along with `now`. mark_execution_failed takes no time argument, so the retry deadline
    // it writes is counted from the clock.
    ScopedClockPin pin(now);
    // From the second round on, the execution is claimed by id straight from retrying, without
    // being requeued first.
    const auto claimed = claim_execution(store, now, "e1");
    ASSERT_TRUE(claimed.has_value() && claimed->has_value()) << attempt;
    ASSERT_TRUE(mark_execution_running(store, "e1").has_value());
    EXPECT_EQ(execution.status, "running");
    EXPECT_EQ(execution.retry_bucket, "running");
    ASSERT_TRUE(mark_execution_failed(store, **claimed, "model down").has_value());
    EXPECT_EQ(execution.last_error, "model down");
    if (attempt < 3) {
      EXPECT_EQ(execution.status, "retrying");
      EXPECT_EQ(execution.retry_bucket, "retry-scheduled");
      EXPECT_EQ(execution.retry_not_before_at, std::to_string(now + expected_delays[attempt - 1]));
      EXPECT_FALSE(execution.completed_at.has_value());
      EXPECT_EQ(last_turn_text(execution), "Retry scheduled");
      // Not claimable before its time.
      const auto early = claim_execution(store, now + expected_delays[attempt - 1] - 1, "e1");
      EXPECT_FALSE(early.has_value() && early->has_value());
      // Exactly the deadline, which is already late enough: the next claim succeeds. The attempts
      // therefore run at kNow, kNow + 5000 and kNow + 20000, and the last of these is the stamp
      // expected after the loop.
      now += expected_delays[attempt - 1];
    }
  }
  EXPECT_EQ(execution.status, "dead_lettered");
  EXPECT_EQ(execution.retry_bucket, "dead-letter");
  EXPECT_EQ(execution.completed_at, std::to_string(now));
  EXPECT_EQ(execution.dead_lettered_at, std::to_string(now));
  EXPECT_EQ(last_turn_text(execution), "Execution moved to dead-letter");
  // rfind with position 0 can match only at the start, so this checks the prefix without fixing
  // the rest of the id.
  EXPECT_EQ(execution.checkpoints.back()["id"].get<std::string>().rfind("bg-turn-", 0), 0u);
  const auto& task = store.kestrix_state.scheduled_tasks[0];
  // The task learns of the failure as well, so its result can be read without looking at the
  // execution.
  EXPECT_EQ(task.last_result, "failed");
  EXPECT_EQ(task.last_error, "model down");
  EXPECT_TRUE(task.enabled);  // one dead letter is not yet a cooldown
}

TEST(KestrixJobCooldown, CountsFailuresInARowNewestFirst) {
  struct Case {
    std::vector<std::string> newest_first;
    bool cooldown;
  };
  // Three failures in a row start the cooldown. In the first case retrying neither counts nor
  // interrupts, and the three behind it make 3. In the second, cancelled ends the row after one
  // failure. In the third, succeeded ends it after two, although the list holds three failures in
  // all.
  for (const auto& [statuses, cooldown] :
       {Case{{"retrying", "dead_lettered", "failed", "dead_lettered"}, true},
        Case{{"failed", "cancelled", "failed", "failed"}, false},
        Case{{"failed", "failed", "succeeded", "failed"}, false}}) {
    store::AppStore store;
    store.kestrix_state.scheduled_tasks = {scheduled_task("t1")};
    store.kestrix_job_definitions = {scheduled_definition("d1", "t1")};
    // Index 0 gets updated_at "9", index 1 "8" and so on. All values have one digit, so text order
    // and number order agree.
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      // "9" > "10" by text: the ordering is by text, so these sort newest first.
      store.kestrix_job_executions.push_back(
          job_execution("e" + std::to_string(i), "d1", statuses[i], std::to_string(9 - i)));
    }
    // Filled by hand, without a claim, so that the cooldown rule is tested alone, with stored
    // statuses that no real run has touched.
    PreparedJobExecution prepared;
    prepared.definition_id = "d1";
    prepared.source_kind = "scheduled";
    prepared.source_task_id = "t1";
    activate_definition_cooldown(store, prepared, "boom", "77");
    const auto& definition = store.kestrix_job_definitions[0];
    EXPECT_EQ(!definition.enabled, cooldown) << statuses[0] << "," << statuses[1];
    EXPECT_EQ(!store.kestrix_state.scheduled_tasks[0].enabled, cooldown);
    if (cooldown) {
      // The entry sits inside the payload beside the prompt, which is why the next success can end
      // the cooldown by removing one key.
      EXPECT_EQ(definition.payload["cooldown"],
                (Json{{"activatedAt", "77"}, {"consecutiveFailures", 3}, {"reason", "boom"}, {"state", "active"}}));
      EXPECT_EQ(store.kestrix_state.scheduled_tasks[0].last_error, "boom");
    }
  }
}

TEST(KestrixJobCooldown, ThirdDeadLetterSwitchesOffAndTheNextSuccessEndsIt) {
  store::AppStore store = store_with_queued();
  KestrixLongCycleTaskRecord series;
  series.id = "t1";
  series.enabled = true;
  series.status = "running";
  series.total_rounds = 5;
  // The series takes over the id "t1", so the scheduled task of that name is removed and the
  // definition's source_kind is switched to long_cycle to match.
  store.kestrix_state.scheduled_tasks.clear();
  store.kestrix_state.long_cycle_tasks = {series};
  auto& definition = store.kestrix_job_definitions[0];
  definition.source_kind = "long_cycle";
  definition.payload = Json{{"objective", "grow"}, {"stepPrompt", "post"}};
  // Two dead letters of the last minute (older finished runs would be pruned).
  store.kestrix_job_executions = {job_execution("x1", "d1", "dead_lettered", std::to_string(kNow - 60'000)),
                                  job_execution("x2", "d1", "dead_lettered", std::to_string(kNow - 50'000))};
  auto third = job_execution("x3", "d1", "queued");
  // The claim raises this to 3, so the failure that follows dead-letters at once and no retry has
  // to be waited for.
  third.attempt_count = 2;  // its last attempt comes next
  store.kestrix_job_executions.push_back(third);

  {
    ScopedClockPin pin(kNow);
    const auto claimed = claim_execution(store, kNow, std::nullopt);
    ASSERT_TRUE(claimed.has_value() && claimed->has_value());
    ASSERT_TRUE(mark_execution_running(store, "x3").has_value());
    // "x1" and "x2" are dead letters already and this failure adds "x3", which makes the three in
    // a row that the cooldown needs.
    ASSERT_TRUE(mark_execution_failed(store, **claimed, "quota").has_value());
  }
  EXPECT_EQ(store.kestrix_job_executions[2].status, "dead_lettered");
  EXPECT_FALSE(definition.enabled);
  EXPECT_EQ(definition.payload["cooldown"]["consecutiveFailures"], 3);
  EXPECT_FALSE(store.kestrix_state.long_cycle_tasks[0].enabled);
  // A series carries a status as well as the enabled flag, and the cooldown changes both.
  EXPECT_EQ(store.kestrix_state.long_cycle_tasks[0].status, "paused");

  // A run started by hand succeeds: the cooldown entry goes, the round counts.
  store.kestrix_job_executions.push_back(job_execution("x4", "d1", "queued"));
  ScopedClockPin pin(kNow + 1000);
  // The definition is switched off at this point, yet a claim by id still goes through. That is
  // what lets a manual run end the cooldown.
  const auto claimed = claim_execution(store, kNow + 1000, "x4");
  ASSERT_TRUE(claimed.has_value() && claimed->has_value());
  EXPECT_EQ((*claimed)->run_label, "long-cycle-task");
  ASSERT_TRUE(mark_execution_running(store, "x4").has_value());
  ASSERT_TRUE(mark_execution_succeeded(store, **claimed, Json{{"response", "ok"}}).has_value());
  EXPECT_FALSE(definition.payload.contains("cooldown"));
  EXPECT_EQ(definition.updated_at, std::to_string(kNow + 1000));
  const auto& task = store.kestrix_state.long_cycle_tasks[0];
  EXPECT_EQ(task.completed_rounds, 1);
  // One round of five is done, so the series is not complete and its status returns from paused to
  // running.
  EXPECT_EQ(task.status, "running");
  EXPECT_EQ(task.last_result, "success");
  EXPECT_FALSE(task.last_error.has_value());
}

TEST(KestrixJobRun, SuccessRecordsTheOutputOnExecutionAndTask) {
  store::AppStore store = store_with_queued("once");
  const auto claimed = claim_execution(store, kNow, std::nullopt);
  ASSERT_TRUE(claimed.has_value() && claimed->has_value());
  ASSERT_TRUE(mark_execution_running(store, "e1").has_value());
  std::string response;
  // One character here takes three bytes in UTF-8, so the response is 300 characters but 900 bytes
  // long. A limit counted in bytes would give a different length, or cut a character in half.
  for (int i = 0; i < 300; ++i) response += "字";
  const Json output = {{"response", response}, {"sessionId", "s-1"}, {"artifacts", Json::array({1, 2})}};
  ASSERT_TRUE(mark_execution_succeeded(store, **claimed, output).has_value());

  const auto& execution = store.kestrix_job_executions[0];
  EXPECT_EQ(execution.status, "succeeded");
  EXPECT_EQ(execution.retry_bucket, "succeeded");
  EXPECT_TRUE(execution.completed_at.has_value());
  // Cut from 300 to 280, counted in characters.
  EXPECT_EQ(char_count(*execution.output_summary), 280u);
  EXPECT_EQ(execution.session_id, "s-1");
  EXPECT_EQ(execution.artifacts.size(), 2u);
  EXPECT_EQ(execution.checkpoints.back()["source"], "response");
  EXPECT_EQ(execution.checkpoints.back()["text"], *execution.output_summary);
  const auto& task = store.kestrix_state.scheduled_tasks[0];
  EXPECT_FALSE(task.enabled);  // a one-time task is done
  EXPECT_FALSE(task.next_run_at.has_value());
  EXPECT_EQ(task.last_result, "success");

  // A long-cycle task's last round completes it.
  KestrixLongCycleTaskRecord series;
  series.id = "lc";
  series.enabled = true;
  series.status = "running";
  series.total_rounds = 2;
  series.completed_rounds = 1;
  series.next_run_at = "5";
  store.kestrix_state.long_cycle_tasks = {series};
  // A copy of the earlier claim, pointed at another task and execution. definition_id remains
  // "d1", so the definition lookup still works.
  PreparedJobExecution last_round = **claimed;
  last_round.source_kind = "long_cycle";
  last_round.source_task_id = "lc";
  // Stored as running from the start, which skips the claim. Appending may move the records, so
  // `execution` is not used after this.
  store.kestrix_job_executions.push_back(job_execution("e2", "d1", "running"));
  last_round.execution_id = "e2";
  // The output is a bare string with no response to quote, so the last turn falls back to a fixed
  // text. This is round 2 of 2, which completes the series, switches it off and clears its next
  // run.
  ASSERT_TRUE(mark_execution_succeeded(store, last_round, Json("plain")).has_value());
  EXPECT_EQ(store.kestrix_job_executions[1].checkpoints.back()["text"], "Execution completed");
  const auto& done = store.kestrix_state.long_cycle_tasks[0];
  EXPECT_EQ(done.completed_rounds, 2);
  EXPECT_EQ(done.status, "completed");
  EXPECT_FALSE(done.enabled);
  EXPECT_FALSE(done.next_run_at.has_value());
}

TEST(KestrixJobRun, CancelledWhileRunning) {
  store::AppStore store = store_with_queued();
  const auto claimed = claim_execution(store, kNow, std::nullopt);
  ASSERT_TRUE(claimed.has_value() && claimed->has_value());
  ASSERT_TRUE(mark_execution_running(store, "e1").has_value());
  auto& executions = store.kestrix_job_executions;
  // Cancelling changes only the record. The claim taken above is still held by the caller, who
  // reports an ending later on, as the next part shows.
  ASSERT_TRUE(mark_execution_cancelled(executions, "e1", "stop it").has_value());
  EXPECT_EQ(executions[0].status, "cancelled");
  EXPECT_EQ(executions[0].cancel_reason, "stop it");
  EXPECT_EQ(executions[0].last_error, "stop it");
  EXPECT_TRUE(executions[0].cancel_requested_at.has_value());
  EXPECT_EQ(last_turn_text(executions[0]), "stop it");
  EXPECT_EQ(mark_execution_cancelled(executions, "nope", "x").error().message(), "执行实例不存在");

  // The run ends later: a success keeps the cancellation; a failure cannot retry it.
  auto success_store = store;
  // Works on a copy, so the failure case below starts from the same cancelled state. The call
  // reports success, but only a turn noting the late finish is added.
  ASSERT_TRUE(mark_execution_succeeded(success_store, **claimed, Json{{"response", "late"}}).has_value());
  EXPECT_EQ(success_store.kestrix_job_executions[0].status, "cancelled");
  EXPECT_EQ(last_turn_text(success_store.kestrix_job_executions[0]), "Execution finished after cancellation request");

  // One attempt is used, so the failure would normally lead to a retry. The transition table does
  // not allow cancelled to retrying, and the call returns that refusal.
  const auto failed = mark_execution_failed(store, **claimed, "late error");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "invalid execution transition: cancelled -> retrying");
  // The new error text is there in spite of the refusal, replacing "stop it", so a failed call
  // here does not mean an unchanged record.
  EXPECT_EQ(executions[0].last_error, "late error");

  // A final execution is left alone.
  executions[0].status = "succeeded";
  // Cancelling an execution that has already succeeded returns no error and does not change its
  // status, so a caller need not check first.
  ASSERT_TRUE(mark_execution_cancelled(executions, "e1", "again").has_value());
  EXPECT_EQ(executions[0].status, "succeeded");
  EXPECT_EQ(mark_execution_running(store, "nope").error().message(), "执行实例不存在");
}

}  // namespace job_runtime_records_test
}  // namespace vantor::scheduler::job_runtime
