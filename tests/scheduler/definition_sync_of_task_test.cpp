// The sync of one changed task against the whole sync: from a store in step, each change
// of one task gives the very definitions, in the very order, that the whole sync gives.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "job_definitions/definition_sync.h"
#include "store/app_store.h"

namespace vantor::scheduler {
namespace {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;

// Builds the common starting point: six scheduled tasks, two long-cycle tasks and one definition
// that belongs to no task. Syncing a single task can match the whole sync just when all the other
// definitions are already up to date, so the store must leave here fully synced.
store::AppStore store_in_step() {
  store::AppStore store;
  for (int t = 0; t < 6; ++t) {
    KestrixScheduledTaskRecord task;
    task.id = "s" + std::to_string(t);
    task.name = "定时 " + std::to_string(t);
    task.enabled = true;
    task.mode = "interval";
    task.prompt = "写";
    task.interval_minutes = 60;
    task.created_at = "100";
    // Ties: s1 and s2 share a stamp, as do s4 and the long-cycle task l0.
    task.updated_at = std::vector<std::string>{"300", "250", "250", "200", "150", "120"}[t];
    store.kestrix_state.scheduled_tasks.push_back(task);
  }
  for (int t = 0; t < 2; ++t) {
    KestrixLongCycleTaskRecord task;
    task.id = "l" + std::to_string(t);
    task.name = "长周期 " + std::to_string(t);
    task.enabled = true;
    task.status = "active";
    task.objective = "目标";
    task.step_prompt = "下一步";
    task.interval_minutes = 30;
    task.total_rounds = 5;
    task.created_at = "100";
    task.updated_at = t == 0 ? "150" : "90";
    store.kestrix_state.long_cycle_tasks.push_back(task);
  }
  KestrixJobDefinitionRecord manual;
  manual.id = "manual";
  manual.title = "手动";
  // Shares "250" with s1 and s2, so a tie also involves a definition that was not built from a
  // task.
  manual.updated_at = "250";
  store.kestrix_job_definitions.push_back(manual);
  // Without this call the one-task sync would start with the other tasks' definitions missing and
  // could not match.
  job_definitions::sync_kestrix_job_definitions(store);
  return store;
}

// One edit and the arguments that describe it. source_kind and task_id must name the task that
// apply touches, and apply must leave other tasks alone, or the one-task sync has no way to know
// of the difference.
struct Change {
  const char* name;
  const char* source_kind;
  const char* task_id;
  std::function<void(store::AppStore&)> apply;
};

// Returns a reference into the vector, which a later push_back may invalidate. A wrong id throws,
// so a mistyped case fails loudly instead of testing nothing.
KestrixScheduledTaskRecord& scheduled(store::AppStore& store, const std::string& id) {
  for (auto& task : store.kestrix_state.scheduled_tasks) {
    if (task.id == id) return task;
  }
  throw std::runtime_error("no task " + id);
}

TEST(DefinitionSyncOfTask, GivesWhatTheWholeSyncGives) {
  const std::vector<Change> changes = {
      {"edited and now newest", "scheduled", "s3",
       [](store::AppStore& s) {
         scheduled(s, "s3").prompt = "只写科技";
         scheduled(s, "s3").updated_at = "900";
       }},
      {"edited without a new stamp", "scheduled", "s0", [](store::AppStore& s) { scheduled(s, "s0").interval_minutes = 5; }},
      {"moved back in time", "scheduled", "s0", [](store::AppStore& s) { scheduled(s, "s0").updated_at = "050"; }},
      {"tied with a later-built task", "scheduled", "s0", [](store::AppStore& s) { scheduled(s, "s0").updated_at = "250"; }},
      {"tied with an earlier-built task", "scheduled", "s5", [](store::AppStore& s) { scheduled(s, "s5").updated_at = "250"; }},
      {"tied with a long-cycle task", "scheduled", "s5", [](store::AppStore& s) { scheduled(s, "s5").updated_at = "150"; }},
      {"long-cycle edited", "long_cycle", "l1",
       [](store::AppStore& s) {
         s.kestrix_state.long_cycle_tasks[1].objective = "新目标";
         s.kestrix_state.long_cycle_tasks[1].updated_at = "250";
       }},
      {"removed", "scheduled", "s2",
       [](store::AppStore& s) { std::erase_if(s.kestrix_state.scheduled_tasks, [](const auto& t) { return t.id == "s2"; }); }},
      {"new task", "scheduled", "s9",
       [](store::AppStore& s) {
         // Copied by value, since the push_back below may move the vector's elements.
         KestrixScheduledTaskRecord task = scheduled(s, "s1");
         task.id = "s9";
         task.updated_at = "260";
         s.kestrix_state.scheduled_tasks.push_back(task);
       }},
      {"a second definition of it", "scheduled", "s1",
       [](store::AppStore& s) {
         KestrixJobDefinitionRecord copy;
         for (const auto& definition : s.kestrix_job_definitions) {
           if (definition.source_task_id == "s1") copy = definition;
         }
         // The copy keeps source_task_id "s1" under another id, so two definitions now claim one
         // task. It goes to the front with a newer stamp, so a lookup that stops at the first
         // match meets the stray.
         copy.id = "stray";
         copy.updated_at = "999";
         s.kestrix_job_definitions.insert(s.kestrix_job_definitions.begin(), copy);
         scheduled(s, "s1").updated_at = "400";
       }},
      {"its id used twice", "scheduled", "s4",
       [](store::AppStore& s) {
         // The twin has the same id but another name and sits last, so the result shows which of
         // the two tasks the sync used.
         KestrixScheduledTaskRecord twin = scheduled(s, "s4");
         twin.name = "双胞胎";
         s.kestrix_state.scheduled_tasks.push_back(twin);
       }},
  };
  // Where the first task with the id is, as a caller that looked it up would say.
  const auto first_task = [](const store::AppStore& store, const Change& change) -> std::optional<std::size_t> {
    // Generic because the two task lists hold different record types. A removed task such as s2
    // gives no index, so that case passes nullopt.
    const auto index_in = [&](const auto& tasks) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].id == change.task_id) return i;
      }
      return std::nullopt;
    };
    // Wrapping in string_view compares the characters; comparing two const char pointers would
    // compare addresses.
    return std::string_view(change.source_kind) == "long_cycle" ? index_in(store.kestrix_state.long_cycle_tasks)
                                                                : index_in(store.kestrix_state.scheduled_tasks);
  };
  for (const Change& change : changes) {
    store::AppStore whole = store_in_step();
    change.apply(whole);
    // Both copies are taken after the edit but before any sync, so all three stores start out
    // identical.
    store::AppStore one = whole;
    store::AppStore found_first = whole;
    job_definitions::sync_kestrix_job_definitions(whole);
    job_definitions::sync_kestrix_job_definition_of_task(one, change.source_kind, change.task_id);
    // The index is looked up in the very store being synced, before the sync can change it.
    job_definitions::sync_kestrix_job_definition_of_task(found_first, change.source_kind, change.task_id,
                                        first_task(found_first, change));
    for (const store::AppStore* synced : {&one, &found_first}) {
      const std::string how = synced == &one ? " (id only)" : " (first task given)";
      // Must stop the test on a mismatch, because the loop below indexes both lists by the whole
      // sync's length.
      ASSERT_EQ(synced->kestrix_job_definitions.size(), whole.kestrix_job_definitions.size()) << change.name << how;
      for (std::size_t i = 0; i < whole.kestrix_job_definitions.size(); ++i) {
        // The id is checked apart from the full record so that a wrong order is reported by name,
        // while the next check catches differing fields.
        EXPECT_EQ(synced->kestrix_job_definitions[i].id, whole.kestrix_job_definitions[i].id)
            << change.name << how << " at " << i;
        EXPECT_TRUE(synced->kestrix_job_definitions[i] == whole.kestrix_job_definitions[i])
            << change.name << how << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vantor::scheduler
