/*
 * These tests send cancel requests to handle_task_cancel and check the answer, the stored records
 * and the announced events together. A request names a definition, and the handler's course
 * depends on what that definition is: a scheduled or long-cycle source is switched off or deleted
 * and its unfinished execution cancelled, while a draft is dropped. cancel_store provides one of
 * each kind along with executions in different states, so a test can also see what must stay
 * untouched. A refused request has to leave both the records and the event list as they were.
 */
#include "commands/kestrix_task_control/cancel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/kestrix_task_control/task_world.h"

namespace vantor::commands::kestrix_task_control {
namespace task_cancel_test {

using testing::task_world::execution;
using testing::task_world::TaskWorld;

constexpr const char* kScheduledId = testing::task_world::kScheduledDefinitionId;
constexpr const char* kLongCycleId = testing::task_world::kLongCycleDefinitionId;

// The executions cover three states: a finished and a queued one for the scheduled definition, and
// a running one for the long-cycle definition. This lets a test tell stopping open work from
// rewriting finished work.
store::AppStore cancel_store() {
  store::AppStore store = testing::task_world::two_task_store();
  store.kestrix_job_definitions.push_back(testing::task_world::draft_definition("taskdraft-9"));
  store.kestrix_job_executions = {execution("e-old", kScheduledId, "succeeded", "1700000000100"),
                                  execution("e-new", kScheduledId, "queued", "1700000000200"),
                                  execution("e-long", kLongCycleId, "running", "1700000000300")};
  return store;
}

// The reference points into the store given, so callers keep their snapshot in a local variable.
// Passing world.store() directly would leave the reference dangling once the statement ends.
const runtime_records::KestrixJobExecutionRecord& execution_of(const store::AppStore& store, const std::string& id) {
  for (const auto& record : store.kestrix_job_executions) {
    if (record.id == id) return record;
  }
  throw std::runtime_error("no execution " + id);
}

// Answers false for a missing id where execution_of throws, because absence is an expected result
// for definitions here.
bool has_definition(const store::AppStore& store, const std::string& id) {
  for (const auto& definition : store.kestrix_job_definitions) {
    if (definition.id == id) return true;
  }
  return false;
}

TEST(KestrixTaskCancel, DeleteSourceRemovesTheTaskItsDefinitionAndStopsItsExecution) {
  TaskWorld world(cancel_store());
  auto answer = handle_task_cancel(world.app, world.state,
                                   Json{{"jobDefinitionId", kScheduledId}, {"deleteSource", true}, {"reason", "done"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"result",
                            {{"cancelled", true}, {"deleted", true}, {"jobDefinitionId", kScheduledId}, {"reason", "done"}}},
                           {"success", true}}));

  const store::AppStore store = world.store();
  EXPECT_TRUE(store.kestrix_state.scheduled_tasks.empty());
  EXPECT_FALSE(has_definition(store, kScheduledId));
  // The other definition must survive, which shows that the delete went by id and did not clear
  // the list.
  EXPECT_TRUE(has_definition(store, kLongCycleId));
  // The queued execution of the deleted task does not run on without its task.
  EXPECT_EQ(execution_of(store, "e-new").status, "cancelled");
  EXPECT_EQ(execution_of(store, "e-new").cancel_reason, "done");
  // This execution belongs to the deleted definition too, but it had already finished; cancelling
  // must not rewrite its outcome.
  EXPECT_EQ(execution_of(store, "e-old").status, "succeeded");

  // One request gives one checkpoint and one status event. The checkpoint carries the same result
  // object as the answer, so listeners and the caller get the same facts.
  const auto checkpoints = world.app.payloads_of("runtime:event");
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["taskId"], kScheduledId);
  EXPECT_EQ(checkpoints[0]["payload"]["checkpointType"], "task.cancelled");
  EXPECT_EQ(checkpoints[0]["payload"]["summary"], "Task definition cancelled");
  EXPECT_EQ(checkpoints[0]["payload"]["payload"], (*answer)["result"]);
  EXPECT_EQ(world.app.payloads_of("kestrix:runner-status").size(), 1u);
}

TEST(KestrixTaskCancel, CancellingSwitchesTheSourceOffAndKeepsIt) {
  TaskWorld world(cancel_store());
  // A delete asked for as a text is refused, naming it, rather than taken as no delete.
  auto text_flag = handle_task_cancel(world.app, world.state, Json{{"jobDefinitionId", kScheduledId}, {"deleteSource", "true"}});
  // The refusal comes before any change, so the definition is still enabled when the proper
  // request follows.
  ASSERT_FALSE(text_flag);
  EXPECT_EQ(text_flag.error().message(), "请求参数 `deleteSource` 应为布尔值");
  EXPECT_TRUE(world.definition(kScheduledId).enabled);
  auto scheduled = handle_task_cancel(world.app, world.state,
                                      Json{{"jobDefinitionId", kScheduledId}, {"deleteSource", false}, {"reason", " "}});
  ASSERT_TRUE(scheduled) << scheduled.error();
  // A blank reason is replaced by the default text. The result has no "deleted" key when deletion
  // was not asked for, so a reader has to test for the key and not expect false.
  EXPECT_EQ((*scheduled)["result"],
            (Json{{"cancelled", true}, {"jobDefinitionId", kScheduledId}, {"reason", "Cancelled by task control"}}));
  // Leaves out both deleteSource and reason: a missing flag means no delete, and a missing reason
  // gets the same default text as a blank one.
  auto long_cycle = handle_task_cancel(world.app, world.state, Json{{"jobDefinitionId", kLongCycleId}});
  ASSERT_TRUE(long_cycle) << long_cycle.error();

  const store::AppStore store = world.store();
  const auto& task = store.kestrix_state.scheduled_tasks.at(0);
  EXPECT_FALSE(task.enabled);
  // The reason is kept in last_error, which is how the task itself shows why it was switched off.
  EXPECT_EQ(task.last_error, "Cancelled by task control");
  EXPECT_NE(task.updated_at, "1700000000000");
  EXPECT_FALSE(world.definition(kScheduledId).enabled);
  EXPECT_EQ(execution_of(store, "e-new").status, "cancelled");

  const auto& series = store.kestrix_state.long_cycle_tasks.at(0);
  EXPECT_FALSE(series.enabled);
  // A cancelled series is marked "cancelled" besides being disabled, and its execution is stopped
  // even though it was already running.
  EXPECT_EQ(series.status, "cancelled");
  EXPECT_EQ(series.last_error, "Cancelled by task control");
  EXPECT_EQ(execution_of(store, "e-long").status, "cancelled");
}

TEST(KestrixTaskCancel, DraftIsDroppedAndItsDocketsAreLeftAlone) {
  store::AppStore seeded = cancel_store();
  runtime_records::ReviewDocketRecord docket;
  // The docket points at the draft through source_kind and source_id. It is seeded in full so that
  // the cancel has a matching docket it could have closed.
  docket.id = "docket-1";
  docket.source_kind = "kestrix_task_draft";
  docket.source_id = "taskdraft-9";
  docket.status = "pending";
  seeded.review_dockets.push_back(docket);
  TaskWorld world(std::move(seeded));

  // A blank jobDefinitionId falls back to draftId.
  auto answer = handle_task_cancel(world.app, world.state, Json{{"jobDefinitionId", "  "}, {"draftId", "taskdraft-9"}});
  ASSERT_TRUE(answer) << answer.error();
  // A draft is answered with "draft" and without "deleted", although its definition is removed
  // from the store.
  EXPECT_EQ((*answer)["result"], (Json{{"cancelled", true}, {"draft", true}, {"jobDefinitionId", "taskdraft-9"}}));
  const store::AppStore store = world.store();
  EXPECT_FALSE(has_definition(store, "taskdraft-9"));
  EXPECT_EQ(store.review_dockets.at(0).status, "pending");
  // Dropping the draft must not reach the real tasks in the same store.
  EXPECT_EQ(store.kestrix_state.scheduled_tasks.at(0).enabled, true);
  EXPECT_EQ(world.app.payloads_of("runtime:event").size(), 1u);
  EXPECT_EQ(world.app.payloads_of("kestrix:runner-status").size(), 1u);
}

TEST(KestrixTaskCancel, DefinitionsWithoutAKestrixSource) {
  TaskWorld world(cancel_store());
  world.change([](store::AppStore& store) {
    // A copy of an existing definition, so the fields not reset below stay realistic. push_back
    // copies it again, which is why the same variable can be changed and pushed a second time.
    auto loose = store.kestrix_job_definitions.front();
    loose.id = "loose";
    loose.requires_confirmation = false;
    loose.source_kind.reset();
    loose.source_task_id.reset();
    store.kestrix_job_definitions.push_back(loose);
    loose.id = "scheduled-without-task";
    loose.source_kind = "scheduled";
    store.kestrix_job_definitions.push_back(loose);
  });

  // With both ids given, jobDefinitionId wins.
  auto loose = handle_task_cancel(world.app, world.state,
                                  Json{{"jobDefinitionId", "loose"}, {"draftId", "taskdraft-9"}, {"deleteSource", true}});
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ((*loose)["result"]["deleted"], true);
  // Without a source there is no task to remove, so the delete takes the definition itself.
  EXPECT_FALSE(has_definition(world.store(), "loose"));
  EXPECT_TRUE(has_definition(world.store(), "taskdraft-9"));

  auto without_task = handle_task_cancel(world.app, world.state,
                                         Json{{"jobDefinitionId", "scheduled-without-task"}, {"deleteSource", true}});
  ASSERT_TRUE(without_task) << without_task.error();
  EXPECT_EQ((*without_task)["result"]["deleted"], true);
  const store::AppStore store = world.store();
  // A scheduled kind without a task id matches no task: this definition stays, the one scheduled
  // task stays, and the queued execution, which belongs to another definition, is not cancelled.
  EXPECT_TRUE(has_definition(store, "scheduled-without-task"));
  EXPECT_EQ(store.kestrix_state.scheduled_tasks.size(), 1u);
  EXPECT_EQ(execution_of(store, "e-new").status, "queued");
}

TEST(KestrixTaskCancel, RefusalsChangeAndAnnounceNothing) {
  TaskWorld world(cancel_store());
  const store::AppStore before = world.store();
  // Empties the recorder first, so the checks for no events below count just what the refused
  // requests sent.
  world.app.clear();

  auto missing_id = handle_task_cancel(world.app, world.state, Json{{"draftId", " "}, {"reason", "r"}});
  ASSERT_FALSE(missing_id);
  EXPECT_EQ(missing_id.error().message(), "jobDefinitionId is required");
  auto unknown = handle_task_cancel(world.app, world.state, Json{{"jobDefinitionId", "nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "任务定义不存在");
  EXPECT_TRUE(testing::task_world::same_kestrix_records(world.store(), before));
  EXPECT_TRUE(world.app.events().empty());

  // The lock is damaged last because the record comparison above still has to read the store.
  // After this point the test looks at the answer and the events.
  world.poison();
  auto poisoned = handle_task_cancel(world.app, world.state, Json{{"jobDefinitionId", kScheduledId}});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message(), "状态锁已损坏");
  EXPECT_TRUE(world.app.events().empty());
}

}  // namespace task_cancel_test
}  // namespace vantor::commands::kestrix_task_control
