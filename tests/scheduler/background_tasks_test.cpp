/*
 * Tests how stored jobs and runtime tasks become one list of JSON items for display.
 * derived_background_tasks_internal joins each definition with its latest unarchived execution,
 * adds one item for executions whose definition is gone, adds runtime tasks, and sorts the lot by
 * update time. runtime_task_background_projection builds a runtime task's item by itself. The
 * boolean argument of both decides whether turns are filled in or left as an empty array. Each
 * test builds its own store with the helpers below.
 */
#include "scheduler/background_tasks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::scheduler {
namespace background_tasks_test {
namespace {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixJobExecutionRecord;
using runtime_records::RuntimeCheckpoint;
using runtime_records::RuntimeTask;

// updated_at is a parameter because it decides the list order. It is text, so tests can choose
// values whose text order differs from their numeric order.
KestrixJobDefinitionRecord job_definition(std::string id, std::string updated_at, bool enabled = true) {
  KestrixJobDefinitionRecord definition;
  definition.id = std::move(id);
  definition.kind = "scheduled";
  definition.title = "Daily post";
  definition.enabled = enabled;
  definition.payload = Json{{"prompt", "write"}};
  definition.created_at = "10";
  definition.updated_at = std::move(updated_at);
  return definition;
}

KestrixJobExecutionRecord job_execution(std::string id, std::string definition_id, std::string status,
                                        std::string updated_at) {
  KestrixJobExecutionRecord execution;
  execution.id = std::move(id);
  execution.definition_id = std::move(definition_id);
  execution.status = std::move(status);
  // Differs from the 0 shown for a definition without an execution, so a test can tell which
  // record the count came from.
  execution.attempt_count = 2;
  execution.worker_mode = "in-process";
  execution.created_at = "20";
  execution.updated_at = std::move(updated_at);
  // Two checkpoints in a known order let the tests see whether turns were included and kept in
  // sequence.
  execution.checkpoints = {Json{{"id", "c1"}}, Json{{"id", "c2"}}};
  return execution;
}

RuntimeTask runtime_task(std::string id, std::string status, std::int64_t updated_at) {
  RuntimeTask task;
  task.id = std::move(id);
  task.task_type = "image";
  task.status = std::move(status);
  // This is 2023-11-14T22:13:20Z in milliseconds, so offsets added to it show up as fractions of
  // that second.
  task.created_at = 1700000000000;
  task.updated_at = updated_at;
  return task;
}

TEST(BackgroundTaskProjection, StatusAndPhaseTables) {
  struct Row {
    std::string_view input, status, phase;
  };
  // Status and phase are separate reductions: queued and leased both count as running but keep the
  // phase queued. Anything unrecognised, including the empty text and the capitalised "Succeeded",
  // falls to running and thinking.
  for (const auto& row : {Row{"queued", "running", "queued"}, Row{"leased", "running", "queued"},
                          Row{"running", "running", "thinking"}, Row{"retrying", "running", "thinking"},
                          Row{"idle", "running", "thinking"}, Row{"succeeded", "completed", "completed"},
                          Row{"completed", "completed", "completed"}, Row{"failed", "failed", "failed"},
                          Row{"dead_lettered", "failed", "failed"}, Row{"cancelled", "cancelled", "cancelled"},
                          Row{"Succeeded", "running", "thinking"}, Row{"", "running", "thinking"}}) {
    EXPECT_EQ(job_runtime::background_status_from_execution_status(row.input), row.status) << row.input;
    EXPECT_EQ(background_phase_from_status(row.input), row.phase) << row.input;
  }
}

TEST(BackgroundTaskProjection, DefinitionsWithoutLiveExecutions) {
  // An empty store gives an empty list, not a placeholder item.
  EXPECT_TRUE(derived_background_tasks_internal(store::AppStore{}, true).empty());

  store::AppStore store;
  auto sourced = job_definition("jobdef-scheduled-t1", "300");
  // The item's id becomes "t1", taken from here and not from the definition's own id.
  sourced.source_task_id = "t1";
  sourced.owner_context_id = "ctx";
  // The objective is a number, so it is passed over and the summary stays empty instead of showing
  // "5". The prompt still supplies latestText, and lastError supplies the error.
  sourced.payload = Json{{"lastError", "boom"}, {"objective", 5}, {"prompt", "write"}};
  auto disabled = job_definition("manual", "200", false);
  disabled.kind = "custom_kind";
  disabled.payload = "not an object";
  store.kestrix_job_definitions = {sourced, disabled};
  // Its stamp "999" beats both definitions, so if archived executions counted, the disabled
  // definition would come first and show an executionId.
  auto archived = job_execution("e-archived", "manual", "running", "999");
  archived.archived_at = "999";
  store.kestrix_job_executions = {archived};

  const auto items = derived_background_tasks_internal(store, true);
  ASSERT_EQ(items.size(), 2u);
  const Json& idle = items[0];
  // An enabled definition with no execution is idle, which the status tables turn into running and
  // thinking. The attempt count is then 0 and the worker mode main-process.
  EXPECT_EQ(idle, Json::parse(R"({"archivedAt":null,"attemptCount":0,"cancelReason":null,"completedAt":null,
      "contextId":"ctx","createdAt":"10","deadLetteredAt":null,"definitionId":"jobdef-scheduled-t1","error":"boom",
      "executionId":null,"id":"t1","kind":"scheduled-task","latestText":"write","phase":"thinking",
      "rollbackState":"not_required","sessionId":null,"sourceTaskId":"t1","status":"running","summary":"",
      "title":"Daily post","turns":[],"updatedAt":"300","workerLastHeartbeatAt":null,"workerMode":"main-process",
      "workerState":"idle"})"));

  // Disabled, every execution archived, payload not an object.
  const Json& stopped = items[1];
  EXPECT_EQ(stopped["id"], "manual");
  EXPECT_EQ(stopped["kind"], "custom_kind");
  // Being disabled sets the worker state to cancelled, and status and phase follow from it.
  EXPECT_EQ(stopped["workerState"], "cancelled");
  EXPECT_EQ(stopped["status"], "cancelled");
  EXPECT_EQ(stopped["phase"], "cancelled");
  EXPECT_EQ(stopped["summary"], "");
  // With no usable payload the latest text is null, while the summary above is an empty string;
  // readers must expect both forms.
  EXPECT_TRUE(stopped["latestText"].is_null());
  EXPECT_TRUE(stopped["error"].is_null());
  EXPECT_TRUE(stopped["executionId"].is_null());
}

TEST(BackgroundTaskProjection, DefinitionItemFollowsItsLatestLiveExecution) {
  store::AppStore store;
  auto definition = job_definition("d1", "100");
  definition.kind = "long_cycle";
  definition.payload = Json{{"lastError", "old"}, {"objective", "grow"}, {"stepPrompt", "next round"}};
  store.kestrix_job_definitions = {definition};
  auto first = job_execution("e1", "d1", "succeeded", "500");
  auto tie = job_execution("e2", "d1", "running", "500");  // same text: the first stored stays
  auto older = job_execution("e3", "d1", "queued", "1000");  // "1000" < "500" as text
  auto newest = job_execution("e4", "d1", "queued", "600");
  // "600" is the greatest text of the four, so this execution would win if archiving did not rule
  // it out.
  newest.archived_at = "601";
  first.session_id = "s1";
  first.last_heartbeat_at = "450";
  first.completed_at = "499";
  // Storage order matters here: e1 and e2 tie on "500", so placing e2 first would change the
  // winner.
  store.kestrix_job_executions = {first, tie, older, newest};

  const auto with_turns = derived_background_tasks_internal(store, true);
  ASSERT_EQ(with_turns.size(), 1u);
  const Json& item = with_turns[0];
  // This definition has no source task, so its item takes the execution's id. The one without a
  // live execution in the previous test kept its own id, "manual".
  EXPECT_EQ(item["id"], "e1");
  EXPECT_EQ(item["executionId"], "e1");
  EXPECT_EQ(item["definitionId"], "d1");
  // Known kinds are renamed, long_cycle to long-cycle and scheduled to scheduled-task, while
  // custom_kind passed through unchanged.
  EXPECT_EQ(item["kind"], "long-cycle");
  EXPECT_EQ(item["workerState"], "succeeded");
  EXPECT_EQ(item["status"], "completed");
  EXPECT_EQ(item["phase"], "completed");
  EXPECT_EQ(item["attemptCount"], 2);
  EXPECT_EQ(item["workerMode"], "in-process");
  EXPECT_EQ(item["sessionId"], "s1");
  EXPECT_EQ(item["workerLastHeartbeatAt"], "450");
  EXPECT_EQ(item["completedAt"], "499");
  // Both times come from the execution: "20" and "500", not the definition's "10" and "100".
  EXPECT_EQ(item["createdAt"], "20");
  EXPECT_EQ(item["updatedAt"], "500");
  // The long-cycle payload feeds two fields, objective the summary and stepPrompt the latest text.
  EXPECT_EQ(item["summary"], "grow");
  EXPECT_EQ(item["latestText"], "next round");
  EXPECT_EQ(item["error"], "old");
  EXPECT_EQ(item["turns"], Json::parse(R"([{"id":"c1"},{"id":"c2"}])"));
  EXPECT_EQ(derived_background_tasks_internal(store, false)[0]["turns"], Json::array());

  // The execution's own texts win over the payload's.
  store.kestrix_job_executions[0].last_error = "network";
  store.kestrix_job_executions[0].output_summary = "posted";
  const auto updated = derived_background_tasks_internal(store, false);
  EXPECT_EQ(updated[0]["error"], "network");
  EXPECT_EQ(updated[0]["latestText"], "posted");
}

TEST(BackgroundTaskProjection, VanishedDefinitionShowsOnceThroughItsNewestExecution) {
  store::AppStore store;
  auto older = job_execution("e1", "gone", "failed", "100");
  older.output_summary = "first try";
  auto newer = job_execution("e2", "gone", "dead_lettered", "200");
  // The prompt is a number, so the summary becomes null. For an orphan the source task id is read
  // from this snapshot, as there is no definition to ask.
  newer.input_snapshot = Json{{"prompt", 7}, {"sourceTaskId", "t9"}};
  newer.cancel_reason = "user";
  newer.dead_lettered_at = "200";
  // Its definition is missing too, but an archived execution earns no orphan item, so the list
  // keeps one entry.
  auto archived = job_execution("e3", "gone-too", "running", "300");
  archived.archived_at = "301";
  store.kestrix_job_executions = {older, newer, archived};

  const auto items = derived_background_tasks_internal(store, true);
  ASSERT_EQ(items.size(), 1u);
  // Nothing is borrowed from the older execution: its "first try" appears nowhere, so the latest
  // text is null and the title is the fallback. The raw dead_lettered survives in workerState,
  // while status and phase reduce it to failed.
  EXPECT_EQ(items[0], Json::parse(R"({"archivedAt":null,"attemptCount":2,"cancelReason":"user","completedAt":null,
      "contextId":null,"createdAt":"20","deadLetteredAt":"200","definitionId":"gone","error":null,"executionId":"e2",
      "id":"e2","kind":"headless-runtime","latestText":null,"phase":"failed","rollbackState":"not_required",
      "sessionId":null,"sourceTaskId":"t9","status":"failed","summary":null,"title":"Orphaned execution",
      "turns":[{"id":"c1"},{"id":"c2"}],"updatedAt":"200","workerLastHeartbeatAt":null,"workerMode":"in-process",
      "workerState":"dead_lettered"})"));

  // Index 1 is e2, the execution on show. Its output summary now serves as both title and latest
  // text.
  store.kestrix_job_executions[1].output_summary = "drafted";
  store.kestrix_job_executions[1].input_snapshot = Json{{"prompt", "write"}};
  const Json item = derived_background_tasks_internal(store, false)[0];
  EXPECT_EQ(item["title"], "drafted");
  EXPECT_EQ(item["latestText"], "drafted");
  EXPECT_EQ(item["summary"], "write");
  EXPECT_TRUE(item["sourceTaskId"].is_null());
  EXPECT_EQ(item["turns"], Json::array());
}

TEST(BackgroundTaskProjection, RuntimeTaskItems) {
  RuntimeTask bare = runtime_task("rt-1", "pending", 1700000000100);
  bare.completed_at = 1700000000200;
  const Json item = runtime_task_background_projection(bare, true);
  // Creation and update times stay as digits, while completion and heartbeat become dates with
  // trailing zeros dropped: 200 ms prints as ".2Z". The heartbeat is taken from updated_at, hence
  // ".1Z". Pending maps to the worker state queued.
  EXPECT_EQ(item, Json::parse(R"({"archivedAt":null,"attemptCount":0,"cancelReason":null,
      "completedAt":"2023-11-14T22:13:20.2Z","contextId":null,"createdAt":"1700000000000","deadLetteredAt":null,
      "definitionId":null,"error":null,"executionId":"rt-1","id":"rt-1","kind":"headless-runtime","latestText":null,
      "phase":"queued","rollbackState":"not_required","sessionId":null,"sourceTaskId":"rt-1","status":"running",
      "summary":"后台任务","title":"图片结果回传任务","turns":[],"updatedAt":"1700000000100",
      "workerLastHeartbeatAt":"2023-11-14T22:13:20.1Z","workerMode":"main-process","workerState":"queued"})"));

  struct Row {
    std::string_view task_status, status, phase, worker_state;
  };
  // A running task has the phase updating, where a running job has thinking. The word succeeded is
  // a job status, so on a task it counts as unknown and reads as running.
  for (const auto& row :
       {Row{"completed", "completed", "completed", "succeeded"}, Row{"failed", "failed", "failed", "failed"},
        Row{"cancelled", "cancelled", "cancelled", "cancelled"}, Row{"running", "running", "updating", "running"},
        Row{"succeeded", "running", "updating", "running"}}) {
    const Json mapped = runtime_task_background_projection(runtime_task("rt", std::string(row.task_status), 5), false);
    EXPECT_EQ(mapped["status"], row.status) << row.task_status;
    EXPECT_EQ(mapped["phase"], row.phase) << row.task_status;
    EXPECT_EQ(mapped["workerState"], row.worker_state) << row.task_status;
  }

  RuntimeTask titled = runtime_task("rt-2", "running", -5);
  titled.metadata = Json{{"title", "Cover images"}, {"latestText", 3}};
  titled.owner_session_id = "s1";
  titled.last_error = "slow";
  for (int i = 0; i < 20; ++i) {
    RuntimeCheckpoint checkpoint;
    checkpoint.id = "cp" + std::to_string(i);
    checkpoint.summary = "step " + std::to_string(i);
    // The last checkpoint gets a time far beyond any calendar date to force the fallback to
    // digits; the others are one millisecond apart.
    checkpoint.created_at = i == 19 ? 900000000000000000 : 1700000000000 + i;
    titled.checkpoints.push_back(checkpoint);
  }
  const Json shown = runtime_task_background_projection(titled, true);
  EXPECT_EQ(shown["title"], "Cover images");
  // With no goal, the summary repeats the title.
  EXPECT_EQ(shown["summary"], "Cover images");
  EXPECT_EQ(shown["latestText"], "step 19");  // metadata's latestText is not text
  EXPECT_EQ(shown["sessionId"], "s1");
  EXPECT_EQ(shown["error"], "slow");
  EXPECT_EQ(shown["updatedAt"], "-5");
  EXPECT_TRUE(shown["completedAt"].is_null());
  // Twenty checkpoints are cut to the newest twelve and shown newest first, so they run from cp19
  // down to cp8.
  ASSERT_EQ(shown["turns"].size(), 12u);
  // An instant no date can show falls back to its digits.
  EXPECT_EQ(shown["turns"][0], Json::parse(R"({"at":"900000000000000000","id":"cp19","source":"system",
      "text":"step 19"})"));
  EXPECT_EQ(shown["turns"][1]["at"], "2023-11-14T22:13:20.018Z");
  EXPECT_EQ(shown["turns"][11]["id"], "cp8");
  EXPECT_EQ(runtime_task_background_projection(titled, false)["turns"], Json::array());

  titled.goal = "Make covers";
  titled.metadata = Json{{"latestText", "half done"}};
  const Json with_goal = runtime_task_background_projection(titled, false);
  EXPECT_EQ(with_goal["summary"], "Make covers");
  // The new metadata has no title, so the default returns; the goal feeds the summary but not the
  // title.
  EXPECT_EQ(with_goal["title"], "图片结果回传任务");
  EXPECT_EQ(with_goal["latestText"], "half done");
}

TEST(BackgroundTaskProjection, ListOrderAndRuntimeTaskFilter) {
  store::AppStore store;
  store.kestrix_job_definitions = {job_definition("d-1000", "1000"), job_definition("d-500", "500")};
  store.kestrix_job_executions = {job_execution("orphan", "gone", "queued", "500")};
  auto followup = runtime_task("media", "running", 999);
  followup.task_type = "media-followup";
  // The media-followup task has the same stamp as rt-999 and is stored before it, so it would head
  // the list if it were not filtered out. The integer stamps are compared as text alongside those
  // of the jobs.
  store.runtime_tasks = {runtime_task("rt-500", "running", 500), followup, runtime_task("rt-999", "running", 999)};

  std::vector<std::string> ids;
  for (const auto& item : derived_background_tasks_internal(store, false)) ids.push_back(item["id"]);
  // Text order: "999" > "500" > "1000"; equal texts keep definition, orphan, runtime-task order.
  EXPECT_EQ(ids, (std::vector<std::string>{"rt-999", "d-500", "orphan", "rt-500", "d-1000"}));
}

}  // namespace
}  // namespace background_tasks_test
}  // namespace vantor::scheduler
