#include "kestrix/task_cancel.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "job_definitions/definition_sync.h"
#include "scheduler/job_runtime.h"
#include "store/app_store.h"

namespace vantor::kestrix::task_control {

using runtime_records::KestrixJobDefinitionRecord;

// File-local helpers under a name of their own: the files of this folder are compiled
// together in unity batches.
namespace task_cancel {
namespace {

void remove_definitions_with_id(store::AppStore& store, std::string_view id) {
  std::erase_if(store.kestrix_job_definitions,
                [&](const KestrixJobDefinitionRecord& definition) { return definition.id == id; });
}

// Switches the source task off and records why, without deleting it.
void switch_source_off(store::AppStore& store, const KestrixJobDefinitionRecord& definition, const std::string& reason) {
  if (!definition.source_task_id) return;
  auto& state = store.kestrix_state;
  const auto same_id = [&](const auto& task) { return task.id == *definition.source_task_id; };
  if (definition.source_kind == "scheduled") {
    auto task = std::ranges::find_if(state.scheduled_tasks, same_id);
    if (task == state.scheduled_tasks.end()) return;
    task->enabled = false;
    task->last_error = reason;
    task->updated_at = now_iso();
  } else if (definition.source_kind == "long_cycle") {
    auto task = std::ranges::find_if(state.long_cycle_tasks, same_id);
    if (task == state.long_cycle_tasks.end()) return;
    task->enabled = false;
    task->status = "paused";
    task->last_error = reason;
    task->updated_at = now_iso();
  }
}

// Deletes the source task; a definition that names no source kind of the Kestrix state
// is itself removed.
void delete_source(store::AppStore& store, const KestrixJobDefinitionRecord& definition) {
  auto& state = store.kestrix_state;
  if (definition.source_kind == "scheduled") {
    if (definition.source_task_id) {
      std::erase_if(state.scheduled_tasks, [&](const auto& task) { return task.id == *definition.source_task_id; });
    }
  } else if (definition.source_kind == "long_cycle") {
    if (definition.source_task_id) {
      std::erase_if(state.long_cycle_tasks, [&](const auto& task) { return task.id == *definition.source_task_id; });
    }
  } else {
    remove_definitions_with_id(store, definition.id);
  }
}

}  // namespace

Result<Json> cancel_task_in_store(store::AppStore& store, const std::string& id, const std::string& reason,
                                  bool delete_source_task) {
  auto found = std::ranges::find_if(store.kestrix_job_definitions,
                                    [&](const KestrixJobDefinitionRecord& definition) { return definition.id == id; });
  if (found == store.kestrix_job_definitions.end()) return fail("任务定义不存在");
  const KestrixJobDefinitionRecord definition = *found;

  if (definition.requires_confirmation) {
    remove_definitions_with_id(store, id);
    return Json{{"cancelled", true}, {"draft", true}, {"jobDefinitionId", id}};
  }

  const auto cancel_newest_execution = [&] {
    if (definition.source_task_id) {
      (void)scheduler::job_runtime::cancel_job_execution(store, *definition.source_task_id, reason);
    }
  };
  Json result{{"cancelled", true}, {"jobDefinitionId", id}, {"reason", reason}};
  if (delete_source_task) {
    // The newest execution is cancelled while the source task is still there: it is
    // found through the task, and once the task is deleted a queued or running
    // execution of it could no longer be reached and would run on for a task that no
    // longer exists.
    cancel_newest_execution();
    delete_source(store, definition);
    result["deleted"] = true;
  } else {
    switch_source_off(store, definition, reason);
    cancel_newest_execution();
  }
  job_definitions::sync_kestrix_job_definitions(store);
  return result;
}

}  // namespace task_cancel

}  // namespace vantor::kestrix::task_control
