#pragma once

// A store with Kestrix tasks for the task control tests: scheduled and long-cycle tasks
// whose job definitions come from the real definition sync, an event recorder for the
// front end, and a way to damage the store lock.

#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "job_definitions/definition_sync.h"
#include "persistence/store_access.h"
#include "runtime_records/kestrix_jobs.h"
#include "runtime_records/kestrix_state.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::testing::task_world {

inline runtime_records::KestrixScheduledTaskRecord scheduled_task(std::string id, std::int64_t interval_minutes = 60) {
  runtime_records::KestrixScheduledTaskRecord task;
  task.id = std::move(id);
  task.name = "Morning digest";
  task.enabled = true;
  task.mode = "interval";
  task.prompt = "Summarise the news";
  task.interval_minutes = interval_minutes;
  task.created_at = "1700000000000";
  task.updated_at = "1700000000000";
  task.next_run_at = "1700003600000";
  return task;
}

inline runtime_records::KestrixLongCycleTaskRecord long_cycle_task(std::string id) {
  runtime_records::KestrixLongCycleTaskRecord task;
  task.id = std::move(id);
  task.name = "Series";
  task.enabled = true;
  task.status = "running";
  task.objective = "Write a series";
  task.step_prompt = "Write the next part";
  task.interval_minutes = 720;
  task.total_rounds = 12;
  task.completed_rounds = 3;
  task.created_at = "1700000000000";
  task.updated_at = "1700000000001";
  task.project_id = "project-1";
  return task;
}

inline runtime_records::KestrixJobExecutionRecord execution(std::string id, std::string definition_id,
                                                           std::string status, std::string updated_at) {
  runtime_records::KestrixJobExecutionRecord record;
  record.id = std::move(id);
  record.definition_id = std::move(definition_id);
  record.status = std::move(status);
  record.updated_at = std::move(updated_at);
  record.created_at = record.updated_at;
  record.worker_mode = "main-process";
  return record;
}

// A draft definition as task creation stores it: disabled, waiting for confirmation.
inline runtime_records::KestrixJobDefinitionRecord draft_definition(std::string id) {
  runtime_records::KestrixJobDefinitionRecord draft;
  draft.id = id;
  draft.kind = "scheduled";
  draft.title = "Draft";
  draft.runtime_mode = "kestrix";
  draft.trigger_kind = "interval";
  draft.progression_kind = "single_run";
  draft.payload = Json{{"intent", {{"prompt", "p"}}}};
  draft.owner_scope = "manual:kestrix";
  draft.requires_confirmation = true;
  draft.draft_id = std::move(id);
  draft.created_at = "1700000000005";
  draft.updated_at = "1700000000005";
  return draft;
}

// The definition ids the sync gives the tasks of `two_task_store`.
inline constexpr const char* kScheduledDefinitionId = "jobdef-scheduled-s1";
inline constexpr const char* kLongCycleDefinitionId = "jobdef-long-cycle-l1";

// One scheduled task "s1" and one long-cycle task "l1", both enabled.
inline store::AppStore two_task_store() {
  store::AppStore store;
  store.kestrix_state.scheduled_tasks.push_back(scheduled_task("s1"));
  store.kestrix_state.long_cycle_tasks.push_back(long_cycle_task("l1"));
  return store;
}

// The Kestrix part of two stores is the same: runner state, definitions, executions.
inline bool same_kestrix_records(const store::AppStore& a, const store::AppStore& b) {
  return a.kestrix_state == b.kestrix_state && a.kestrix_job_definitions == b.kestrix_job_definitions &&
         a.kestrix_job_executions == b.kestrix_job_executions && a.review_dockets == b.review_dockets;
}

struct TaskWorld {
  TempHome home;
  AppState state;
  EventRecorder app;

  explicit TaskWorld(store::AppStore store) : state(home.root() / "Vantor" / "vantor-state.json", synced(std::move(store))) {}

  static store::AppStore synced(store::AppStore store) {
    job_definitions::sync_kestrix_job_definitions(store);
    return store;
  }

  store::AppStore store() const {
    return *persistence::with_store(state, [](const store::AppStore& current) { return current; });
  }

  template <class F>
  void change(F&& step) {
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { step(store); }));
  }

  runtime_records::KestrixJobDefinitionRecord definition(const std::string& id) const {
    for (const auto& definition : store().kestrix_job_definitions) {
      if (definition.id == id) return definition;
    }
    ADD_FAILURE() << "no definition " << id;
    return {};
  }

  // Damages the store lock the way an exception inside a store step does.
  void poison() {
    EXPECT_THROW(persistence::with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
  }
};

}  // namespace vantor::testing::task_world
