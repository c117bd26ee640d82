/*
 * These tests drive the steps that switch, remove and finish adding kestrix tasks, and read back
 * the store that each step leaves behind. TaskWorld brings the job definitions in step with the
 * tasks before the state is built, so a later difference in a definition comes from the step under
 * test. A test then calls a step on world.state and takes a new snapshot with world.store(),
 * because a snapshot taken earlier does not follow the state. The steps have to keep two lists
 * together: the task records and the definitions derived from them. The last two tests cover
 * failure, where a missing task must not cause a save and a damaged lock must come back as an
 * error.
 */
#include "commands/kestrix/task_store_steps.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/kestrix/kestrix_store_world.h"
#include "job_definitions/definition_sync.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix {
namespace task_store_steps_test {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;

using testing_support::sample_long_cycle_task;
using testing_support::sample_scheduled_task;

// Starts with the definitions in step with the tasks.
struct TaskWorld : testing_support::KestrixStoreWorld {
  // The sync has to run on the store before the base class takes it, so it sits in the initializer
  // through a static function, which needs no finished object.
  explicit TaskWorld(store::AppStore store) : KestrixStoreWorld(synced(std::move(store))) {}

  // Takes the store by value, so the caller's copy keeps its definitions as they were. One test
  // relies on this when it passes a store in and later compares against it.
  static store::AppStore synced(store::AppStore store) {
    job_definitions::sync_kestrix_job_definitions(store);
    return store;
  }
  // Matches on kind and task id together, because a scheduled and a long-cycle task may share an
  // id. The reference points into the store passed in and is valid only as long as that store
  // lives and its definition list is not changed.
  KestrixJobDefinitionRecord& definition_in(store::AppStore& store, std::string_view source_kind, std::string_view task_id) {
    for (auto& definition : store.kestrix_job_definitions) {
      if (definition.source_kind == source_kind && definition.source_task_id == task_id) return definition;
    }
    // Throwing ends the test with a clear message when the sync did not make the expected
    // definition; there is no record a reference could be returned to.
    throw std::runtime_error("no definition");
  }
  // Writes into the live state and not into a snapshot, so the next step called on the state sees
  // the cooldown. The definition must already exist, or definition_in throws inside the store
  // callback.
  void set_cooldown(std::string_view source_kind, std::string_view task_id) {
    (void)persistence::with_store_mut(state, [&](store::AppStore& current) {
      definition_in(current, source_kind, task_id).payload["cooldown"] = Json{{"state", "active"}};
    });
  }
};

// Fills in just the task lists and leaves the definitions empty; TaskWorld derives them when it
// takes the store.
store::AppStore store_with(std::vector<KestrixScheduledTaskRecord> scheduled,
                    std::vector<KestrixLongCycleTaskRecord> long_cycle = {}) {
  store::AppStore store;
  store.kestrix_state.scheduled_tasks = std::move(scheduled);
  store.kestrix_state.long_cycle_tasks = std::move(long_cycle);
  return store;
}

// Switching off must keep last_error so the reason for a failure stays readable, while switching
// on starts afresh and clears it. Both directions must also reach the definition.
TEST(KestrixTaskStoreSteps, DisablingAScheduledTaskKeepsItsErrorAndEnablingClearsIt) {
  auto failing = sample_scheduled_task("s-1");
  failing.last_error = "model timed out";
  TaskWorld world(store_with({failing}));

  ASSERT_EQ(*set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "s-1", false),
            (Json{{"success", true}}));
  // A snapshot by value. It has to be taken again after the second call below, or the checks would
  // look at the state from before it.
  store::AppStore store = world.store();
  EXPECT_FALSE(store.kestrix_state.scheduled_tasks[0].enabled);
  EXPECT_EQ(store.kestrix_state.scheduled_tasks[0].last_error, "model timed out");
  EXPECT_FALSE(world.definition_in(store, "scheduled", "s-1").enabled);  // the definition followed

  ASSERT_TRUE(set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "s-1", true));
  store = world.store();
  EXPECT_TRUE(store.kestrix_state.scheduled_tasks[0].enabled);
  EXPECT_EQ(store.kestrix_state.scheduled_tasks[0].last_error, std::nullopt);
  // The new stamp depends on the clock, so the check asks for a value other than "1000" and not
  // for an exact one.
  EXPECT_NE(store.kestrix_state.scheduled_tasks[0].updated_at, "1000");
  EXPECT_TRUE(world.definition_in(store, "scheduled", "s-1").enabled);
}

TEST(KestrixTaskStoreSteps, LongCycleStatusFollowsTheSwitch) {
  auto odd = sample_long_cycle_task("l-1");
  // A status that neither direction of the switch writes, so both writes show: off turns
  // "completed" into "paused", and on then gives "running" without bringing "completed" back.
  odd.status = "completed";
  TaskWorld world(store_with({}, {odd}));
  ASSERT_TRUE(
      set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::long_cycle, "l-1", false));
  EXPECT_EQ(world.store().kestrix_state.long_cycle_tasks[0].status, "paused");
  ASSERT_TRUE(
      set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::long_cycle, "l-1", true));
  EXPECT_EQ(world.store().kestrix_state.long_cycle_tasks[0].status, "running");
  EXPECT_TRUE(world.store().kestrix_state.long_cycle_tasks[0].enabled);
}

TEST(KestrixTaskStoreSteps, EnablingClearsTheCooldownOfItsOwnKindsDefinitionOnly) {
  // The same task id in both lists: enabling the long-cycle task must not touch the
  // scheduled task's definition.
  TaskWorld world(store_with({sample_scheduled_task("t-1")}, {sample_long_cycle_task("t-1")}));
  // Both definitions get a cooldown, so the one that survives shows that the step looked at the
  // kind and not just at the shared id "t-1".
  world.set_cooldown("long_cycle", "t-1");
  world.set_cooldown("scheduled", "t-1");

  ASSERT_TRUE(
      set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::long_cycle, "t-1", true));
  store::AppStore store = world.store();
  EXPECT_FALSE(world.definition_in(store, "long_cycle", "t-1").payload.contains("cooldown"));
  EXPECT_TRUE(world.definition_in(store, "scheduled", "t-1").payload.contains("cooldown"));

  // Disabling leaves a cooldown where it is.
  ASSERT_TRUE(
      set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "t-1", false));
  // The assignment inside the argument refreshes the snapshot and passes it on as a named object;
  // definition_in takes a non-const reference, which cannot bind to the temporary that
  // world.store() returns.
  EXPECT_TRUE(world.definition_in(store = world.store(), "scheduled", "t-1").payload.contains("cooldown"));
}

// The two steps treat a repeated id differently. With "dup", "dup" and "other", switching off
// changes index 0 and leaves index 1 enabled, while removing "dup" takes both and leaves one
// record.
TEST(KestrixTaskStoreSteps, DuplicateIdsSetEnabledChangesTheFirstAndRemoveTakesAll) {
  TaskWorld world(store_with(
      {sample_scheduled_task("dup", "first"), sample_scheduled_task("dup", "second"), sample_scheduled_task("other")}));
  ASSERT_TRUE(
      set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "dup", false));
  store::AppStore store = world.store();
  EXPECT_FALSE(store.kestrix_state.scheduled_tasks[0].enabled);
  EXPECT_TRUE(store.kestrix_state.scheduled_tasks[1].enabled);

  ASSERT_EQ(*remove_kestrix_task_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "dup"),
            (Json{{"success", true}}));
  store = world.store();
  ASSERT_EQ(store.kestrix_state.scheduled_tasks.size(), 1u);
  EXPECT_EQ(store.kestrix_state.scheduled_tasks[0].id, "other");
  ASSERT_EQ(store.kestrix_job_definitions.size(), 1u);  // the sync dropped the removed task's definition
  EXPECT_EQ(store.kestrix_job_definitions[0].source_task_id, "other");

  // Removing what is not there still answers success.
  EXPECT_TRUE(remove_kestrix_task_in_store(world.state, vantor::kestrix::KestrixTaskKind::long_cycle, "dup"));
}

TEST(KestrixTaskStoreSteps, UnknownOrEmptyIdsChangeNoTaskButTheSyncStillRuns) {
  // Kept as the baseline: TaskWorld receives a copy, so this store still holds the tasks exactly
  // as they were before the step.
  store::AppStore initial = store_with({sample_scheduled_task("s-1")});
  TaskWorld world(initial);
  // A definition left behind by a task that is gone: only a sync removes it.
  KestrixJobDefinitionRecord stale;
  // No task has the id "gone", so the sync has no source for this definition. Pushing it through
  // with_store_mut puts it in the state after TaskWorld's own sync has run.
  stale.id = "jobdef-scheduled-gone";
  stale.source_kind = "scheduled";
  stale.source_task_id = "gone";
  stale.updated_at = "1";
  (void)persistence::with_store_mut(world.state, [&](store::AppStore& store) { store.kestrix_job_definitions.push_back(stale); });

  ASSERT_EQ(*set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "", true),
            (Json{{"success", true}}));
  store::AppStore store = world.store();
  // Whole records are compared, so even a new updated_at on "s-1" would fail here: an id that
  // matches nothing must not stamp a task.
  EXPECT_EQ(store.kestrix_state.scheduled_tasks, initial.kestrix_state.scheduled_tasks);
  // Two definitions went in, "s-1" from the first sync and "gone" by hand. One left means that the
  // step synced although it had no task to change.
  ASSERT_EQ(store.kestrix_job_definitions.size(), 1u);
  EXPECT_EQ(store.kestrix_job_definitions[0].source_task_id, "s-1");
}

// Finishing an add answers the stored task as JSON. Added enabled, the task is left as it is;
// added disabled, it is paused first and the answer shows the paused record.
TEST(KestrixTaskStoreSteps, FinishAddAnswersTheTaskAndPausesItWhenAddedDisabled) {
  TaskWorld world(store_with({sample_scheduled_task("s-1")}, {sample_long_cycle_task("l-1")}));

  auto enabled =
      finish_kestrix_task_add_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "s-1", true);
  ASSERT_TRUE(enabled) << enabled.error();
  // Equality with a fresh sample covers every encoded field, the update time included, so an
  // enabled add must not touch the record.
  EXPECT_EQ(*enabled, record_io::to_value(sample_scheduled_task("s-1")));  // unchanged

  auto paused =
      finish_kestrix_task_add_in_store(world.state, vantor::kestrix::KestrixTaskKind::long_cycle, "l-1", false);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ((*paused)["enabled"], false);
  EXPECT_EQ((*paused)["status"], "paused");
  EXPECT_NE((*paused)["updatedAt"], "1000");
  store::AppStore store = world.store();
  // The answer has to equal what is stored afterwards. An answer built before the pause would
  // still carry the old status and time.
  EXPECT_EQ(record_io::to_value(store.kestrix_state.long_cycle_tasks[0]), *paused);
  EXPECT_FALSE(world.definition_in(store, "long_cycle", "l-1").enabled);
}

TEST(KestrixTaskStoreSteps, FinishAddOfAMissingTaskFailsWithoutSaving) {
  TaskWorld world(store_with({sample_scheduled_task("s-1")}));
  const store::AppStore before = world.store();
  // The revision is read before the calls, so that an unwanted save shows as a difference even
  // when the task data come out equal.
  const auto revision = world.state.store_revision->load();
  // Both values are tried because the disabled case is the one that would write. It too has to
  // notice the missing task before it changes or saves anything.
  for (bool enabled : {true, false}) {
    auto missing =
        finish_kestrix_task_add_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "nope", enabled);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "任务创建成功但源记录不存在");
  }
  EXPECT_EQ(world.store().kestrix_state, before.kestrix_state);
  EXPECT_EQ(world.state.store_revision->load(), revision);  // no save was scheduled
}

TEST(KestrixTaskStoreSteps, EveryStepFailsOnADamagedStoreLock) {
  // The task "s-1" exists, so none of the three failures below can come from a missing record; the
  // lock is the one thing wrong.
  TaskWorld world(store_with({sample_scheduled_task("s-1")}));
  world.poison();
  EXPECT_EQ(
      finish_kestrix_task_add_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "s-1", true).error().message(),
      "状态锁已损坏");
  EXPECT_EQ(
      set_kestrix_task_enabled_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "s-1", true).error().message(),
      "状态锁已损坏");
  EXPECT_EQ(remove_kestrix_task_in_store(world.state, vantor::kestrix::KestrixTaskKind::scheduled, "s-1").error().message(),
            "状态锁已损坏");
}

}  // namespace task_store_steps_test
}  // namespace vantor::commands::kestrix
