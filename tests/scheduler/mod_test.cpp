/*
 * Checks how task records become job definitions: the fingerprint of a definition, and the sync
 * that rebuilds the store's definition list from its scheduled and long-cycle tasks. The sync
 * tests fill a plain store, run the sync and read the list in place. An earlier definition is
 * matched by source kind and source task id together; it then follows the task's fields but keeps
 * its own. Definitions whose source is gone are dropped, and the rest are sorted by updated_at.
 */
#include "job_definitions/definition_sync.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "job_definitions/task_policy.h"

namespace vantor::scheduler {
namespace {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;

// The update time is a parameter because it decides where the resulting definition is sorted.
KestrixScheduledTaskRecord scheduled(std::string id, std::string updated_at) {
  KestrixScheduledTaskRecord task;
  task.id = std::move(id);
  task.name = "Daily post";
  task.enabled = true;
  task.mode = "daily";
  task.prompt = "write";
  task.time = "09:00";
  task.created_at = "100";
  task.updated_at = std::move(updated_at);
  return task;
}

// Having no source kind or task id, such a definition survives the sync. Tests fill in those
// fields to get one that is matched or dropped.
KestrixJobDefinitionRecord loose(std::string id, std::string updated_at) {
  KestrixJobDefinitionRecord definition;
  definition.id = std::move(id);
  definition.updated_at = std::move(updated_at);
  return definition;
}

TEST(SchedulerTaskPolicy, FingerprintIgnoresKeyOrderTitleBlanksAndKindCase) {
  // A fixed result for a fixed input: a changed hash would no longer agree with fingerprints
  // already stored.
  EXPECT_EQ(job_definitions::task_policy::hash_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Json ab = Json::parse(R"({"a":1,"b":2})");
  const Json ba = Json::parse(R"({"b":2,"a":1})");
  // Besides the key order, the two calls differ in the case of the kind and of the owner scope,
  // and in blanks around the title and the trigger.
  EXPECT_EQ(job_definitions::task_policy::fingerprint_for_definition_payload("Scheduled", " Weekly post ", "manual:kestrix", "daily", ab),
            job_definitions::task_policy::fingerprint_for_definition_payload("scheduled", "Weekly post", "MANUAL:kestrix", " daily", ba));
  // The title keeps its letter case, so "weekly post" and "Weekly post" are different work.
  EXPECT_NE(job_definitions::task_policy::fingerprint_for_definition_payload("scheduled", "weekly post", "manual:kestrix", "daily", ab),
            job_definitions::task_policy::fingerprint_for_definition_payload("scheduled", "Weekly post", "manual:kestrix", "daily", ab));
}

TEST(SchedulerDefinitionSync, NewTasksGetDefinitionsWithThePanelDefaults) {
  store::AppStore store;
  store.kestrix_state.scheduled_tasks = {scheduled("t1", "200")};
  KestrixLongCycleTaskRecord long_task;
  // The same id as the scheduled task on purpose. The kind is part of the generated definition id,
  // so the two do not collide.
  long_task.id = "t1";
  long_task.name = "Series";
  long_task.status = "running";
  long_task.objective = "grow";
  long_task.created_at = "50";
  long_task.updated_at = "300";
  long_task.next_run_at = "999";
  store.kestrix_state.long_cycle_tasks = {long_task};
  store.kestrix_job_definitions = {loose("manual", "250"),
                                   [] {
                                     // With "900" the orphan would sort to the front if it
                                     // survived, but no scheduled task has the id "deleted".
                                     auto orphan = loose("orphan", "900");
                                     orphan.source_kind = "scheduled";
                                     orphan.source_task_id = "deleted";
                                     return orphan;
                                   }()};
  job_definitions::sync_kestrix_job_definitions(store);

  const auto& definitions = store.kestrix_job_definitions;
  ASSERT_EQ(definitions.size(), 3u);
  EXPECT_EQ(definitions[0].id, "jobdef-long-cycle-t1");  // "300" > "250" > "200"
  EXPECT_EQ(definitions[1].id, "manual");
  EXPECT_EQ(definitions[2].id, "jobdef-scheduled-t1");

  const auto& daily = definitions[2];
  EXPECT_EQ(daily.source_kind, "scheduled");
  EXPECT_EQ(daily.kind, "scheduled");
  EXPECT_EQ(daily.trigger_kind, "daily");
  EXPECT_EQ(daily.progression_kind, "single_run");
  EXPECT_EQ(daily.runtime_mode, "kestrix");
  EXPECT_EQ(daily.owner_scope, "manual:kestrix");
  EXPECT_EQ(daily.created_by, "kestrix-panel");
  EXPECT_EQ(daily.creator_mode, "ui-manual");
  EXPECT_EQ(daily.policy_signature, "legacy-ui-direct");
  EXPECT_EQ(daily.timezone, "local");
  EXPECT_EQ(daily.missed_run_policy, "single");
  // The daily task has no next run, so nothing is due; the long-cycle task's "999" is carried over
  // below.
  EXPECT_FALSE(daily.next_due_at);
  // Unset task fields are written as null and not left out. The whole object is compared, so an
  // additional key would fail too.
  EXPECT_EQ(daily.payload, Json::parse(R"({"prompt":"write","intervalMinutes":null,"time":"09:00","weekdays":null,
      "runAt":null,"lastRunAt":null,"lastResult":null,"lastError":null,"actionType":"kestrix_prompt",
      "taskContractVersion":"task-contract/v1","policyDecision":"allow"})"));
  // Five payload fields enter the fingerprint. The last-run fields and the added defaults stay
  // out, so running a task does not change the fingerprint of its definition.
  EXPECT_EQ(daily.definition_fingerprint,
            job_definitions::task_policy::fingerprint_for_definition_payload(
                "scheduled", "Daily post", "manual:kestrix", "daily",
                Json::parse(R"({"prompt":"write","intervalMinutes":null,"time":"09:00","weekdays":null,"runAt":null})")));

  const auto& series = definitions[0];
  EXPECT_EQ(series.trigger_kind, "interval");
  EXPECT_EQ(series.progression_kind, "multi_round");
  EXPECT_EQ(series.next_due_at, "999");
  EXPECT_EQ(series.payload["actionType"], "long_cycle");
  EXPECT_EQ(series.payload["status"], "running");
  EXPECT_EQ(series.payload["totalRounds"], 0);
}

TEST(SchedulerDefinitionSync, EarlierDefinitionsKeepTheirOwnFieldsAndFollowTheTask) {
  store::AppStore store;
  auto task = scheduled("t1", "500");
  task.name = "Renamed";
  task.enabled = false;
  store.kestrix_state.scheduled_tasks = {task};
  // Source kind and task id match the task, so the custom id stays and no "jobdef-scheduled-t1" is
  // generated.
  KestrixJobDefinitionRecord earlier = loose("custom-id", "400");
  earlier.source_kind = "scheduled";
  earlier.source_task_id = "t1";
  earlier.last_enqueued_at = "450";
  earlier.definition_fingerprint = "kept";
  earlier.policy_signature = "signed";
  earlier.requires_confirmation = true;
  // The task has no next run, so this old due time has to be cleared and not kept.
  earlier.next_due_at = "1";
  earlier.owner_context_id = "ctx";
  // Three cases in one payload: "cooldown" is no task field and is carried over, "actionType" is
  // present though null and so blocks the default, and "prompt" is overwritten from the task.
  earlier.payload = Json{{"cooldown", Json{{"until", 5}}}, {"actionType", nullptr}, {"prompt", "old"}};
  // Two definitions for one task: the first in the list wins and the second is dropped.
  KestrixJobDefinitionRecord duplicate = earlier;
  duplicate.id = "duplicate";
  store.kestrix_job_definitions = {earlier, duplicate};

  job_definitions::sync_kestrix_job_definitions(store);
  job_definitions::sync_kestrix_job_definitions(store);  // idempotent
  ASSERT_EQ(store.kestrix_job_definitions.size(), 1u);
  auto& definition = store.kestrix_job_definitions[0];
  EXPECT_EQ(definition.id, "custom-id");
  EXPECT_EQ(definition.title, "Renamed");
  EXPECT_FALSE(definition.enabled);
  EXPECT_EQ(definition.updated_at, "500");
  EXPECT_EQ(definition.last_enqueued_at, "450");
  EXPECT_EQ(definition.definition_fingerprint, "kept");
  EXPECT_EQ(definition.policy_signature, "signed");
  EXPECT_TRUE(definition.requires_confirmation);
  EXPECT_FALSE(definition.next_due_at);
  EXPECT_FALSE(definition.owner_context_id);
  EXPECT_EQ(definition.payload["prompt"], "write");
  EXPECT_EQ(definition.payload["actionType"], nullptr);  // present keys are kept, null included
  EXPECT_TRUE(definition.payload.contains("cooldown"));

  job_definitions::clear_definition_cooldown(definition);
  EXPECT_FALSE(definition.payload.contains("cooldown"));
  // A payload that is not an object has no keys to erase, and erasing by key would throw. The call
  // has to leave it as it is.
  definition.payload = "text";
  job_definitions::clear_definition_cooldown(definition);
  EXPECT_EQ(definition.payload, "text");
}

// The sort is descending and compares characters: '9' is greater than '1', so "999" comes before
// "1000". For timestamps with the same number of digits this agrees with the numeric order.
TEST(SchedulerDefinitionSync, SortsByUpdatedAtTextAndDropsEverythingSourcedWhenThereAreNoTasks) {
  store::AppStore store;
  store.kestrix_job_definitions = {loose("a", "1000"), loose("b", "999")};
  store.kestrix_job_definitions.push_back(loose("c", "5"));
  // A source task id alone, without a source kind, is enough to make a definition sourced, and so
  // it is dropped.
  store.kestrix_job_definitions.back().source_task_id = "gone";
  job_definitions::sync_kestrix_job_definitions(store);
  ASSERT_EQ(store.kestrix_job_definitions.size(), 2u);
  EXPECT_EQ(store.kestrix_job_definitions[0].id, "b");  // text order: "999" > "1000"
  EXPECT_EQ(store.kestrix_job_definitions[1].id, "a");
}

TEST(SchedulerDefinitionSync, NonObjectPayloadsAreReplacedAndForeignSourceKindsDropped) {
  store::AppStore store;
  auto task = scheduled("t1", "200");
  task.weekdays = std::vector<std::int64_t>{1, 3};
  task.next_run_at = "1700000000000";
  store.kestrix_state.scheduled_tasks = {task};
  KestrixJobDefinitionRecord foreign = loose("foreign", "100");
  foreign.source_kind = "long_cycle";  // a long-cycle source with no such task
  foreign.source_task_id = "t1";
  KestrixJobDefinitionRecord other_kind = loose("other", "100");
  // Task t1 exists, but a matching id does not help when the kind is not one the sync builds from.
  other_kind.source_kind = "imported";
  other_kind.source_task_id = "t1";
  for (const Json& payload : {Json(nullptr), Json("text"), Json::array({1})}) {
    SCOPED_TRACE(payload.dump());
    KestrixJobDefinitionRecord earlier = loose("kept-id", "100");
    earlier.source_kind = "scheduled";
    earlier.source_task_id = "t1";
    earlier.payload = payload;
    // The two foreign definitions stand before the real one, so a match by task id alone would
    // pick the wrong record and "kept-id" would be lost. Assigning the list also clears the result
    // of the previous round.
    store.kestrix_job_definitions = {foreign, other_kind, earlier};
    job_definitions::sync_kestrix_job_definitions(store);
    ASSERT_EQ(store.kestrix_job_definitions.size(), 1u);
    const auto& definition = store.kestrix_job_definitions[0];
    EXPECT_EQ(definition.id, "kept-id");
    // The task's next run is taken over as the same text.
    EXPECT_EQ(definition.next_due_at, "1700000000000");
    ASSERT_TRUE(definition.payload.is_object());
    // The same 11 keys as a new daily definition gets, 8 from the task and 3 defaults, so nothing
    // of the old payload is left.
    EXPECT_EQ(definition.payload.size(), 11u);
    EXPECT_EQ(definition.payload["weekdays"], Json::array({1, 3}));
    EXPECT_EQ(definition.payload["policyDecision"], "allow");
  }
}

}  // namespace
}  // namespace vantor::scheduler
