/*
 * Switches, removes and reads back tasks in the two Kestrix task lists. Each change is made on the
 * source task first and the job definitions are synced after it, since they are derived from the
 * tasks; syncing earlier would miss the change. One generic step serves both lists, with the task
 * kind choosing the list.
 */
#include "kestrix/task_store_steps.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "job_definitions/definition_sync.h"
#include "record_io/codec.h"
#include "store/app_store.h"

namespace vantor::kestrix {

namespace task_store_impl {

using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;

// The pointer leads into the vector itself, so it holds only until tasks are added to or erased
// from that list.
template <class Task>
Task* first_task(std::vector<Task>& tasks, std::string_view task_id) {
  auto found = std::ranges::find_if(tasks, [&](const Task& task) { return task.id == task_id; });
  return found == tasks.end() ? nullptr : &*found;
}

// A long-cycle task's status follows its switch; a scheduled task has none.
void set_enabled(KestrixScheduledTaskRecord& task, bool enabled) { task.enabled = enabled; }
void set_enabled(KestrixLongCycleTaskRecord& task, bool enabled) {
  task.enabled = enabled;
  task.status = enabled ? "running" : "paused";
}

// Runs `step` on the list of the kind; both lists share the step's code.
template <class Step>
auto on_task_list(store::AppStore& store, KestrixTaskKind kind, Step&& step) {
  // The return type is deduced from both calls, so a step must give the same type for either list.
  if (kind == KestrixTaskKind::scheduled) return step(store.kestrix_state.scheduled_tasks);
  return step(store.kestrix_state.long_cycle_tasks);
}

Json success_answer() { return Json{{"success", true}}; }

}  // namespace task_store_impl

using namespace task_store_impl;

// These texts are matched against a definition's `source_kind`, so they must stay equal to what
// the sync writes there.
std::string_view kestrix_task_source_kind(KestrixTaskKind kind) {
  return kind == KestrixTaskKind::scheduled ? "scheduled" : "long_cycle";
}

Result<Json> finish_kestrix_task_add(store::AppStore& store, KestrixTaskKind kind, std::string_view task_id, bool enabled) {
  // Nothing needs switching when the task should be on, because the confirmation creates it
  // enabled.
  if (!enabled) {
    on_task_list(store, kind, [&](auto& tasks) {
      if (auto* task = first_task(tasks, task_id)) {
        set_enabled(*task, false);
        task->updated_at = now_iso();
      }
    });
    job_definitions::sync_kestrix_job_definitions(store);
  }
  // The task is looked up afresh, so the answer shows it as it stands after the sync. The return
  // type is spelled out because the two returns differ in type.
  return on_task_list(store, kind, [&](auto& tasks) -> Result<Json> {
    if (auto* task = first_task(tasks, task_id)) return record_io::to_value(*task);
    return fail(kCreatedTaskMissing);
  });
}

Json set_kestrix_task_enabled(store::AppStore& store, KestrixTaskKind kind, std::string_view task_id, bool enabled) {
  on_task_list(store, kind, [&](auto& tasks) {
    auto* task = first_task(tasks, task_id);
    // An unknown id only ends this step; the sync below still runs.
    if (!task) return;
    set_enabled(*task, enabled);
    // Pausing keeps the last error, so it can still be read while the task is off.
    if (enabled) task->last_error.reset();
    task->updated_at = now_iso();
  });
  if (enabled) {
    const std::string_view source_kind = kestrix_task_source_kind(kind);
    auto& definitions = store.kestrix_job_definitions;
    auto definition = std::ranges::find_if(definitions, [&](const auto& candidate) {
      return candidate.source_kind == source_kind && candidate.source_task_id == task_id;
    });
    // Done before the sync, so that it works from a definition without the cooldown. A task with
    // no definition yet is no error.
    if (definition != definitions.end()) job_definitions::clear_definition_cooldown(*definition);
  }
  job_definitions::sync_kestrix_job_definitions(store);
  return success_answer();
}

Json remove_kestrix_task(store::AppStore& store, KestrixTaskKind kind, std::string_view task_id) {
  on_task_list(store, kind, [&](auto& tasks) {
    // Takes out duplicates of the id as well, whereas switching touches only the first.
    std::erase_if(tasks, [&](const auto& task) { return task.id == task_id; });
  });
  job_definitions::sync_kestrix_job_definitions(store);
  return success_answer();
}

}  // namespace vantor::kestrix
