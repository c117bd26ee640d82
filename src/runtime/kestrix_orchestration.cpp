/*
 * Looks up a runtime task by id and tells whether a project sync concerns it: an empty optional
 * when the task, its metadata or its "kestrixProjectId" string is absent, an error when that id is
 * present.
 */
#include "runtime/kestrix_orchestration.h"

#include <algorithm>

#include "base/payload.h"
#include "store/app_store.h"

namespace vantor::runtime::kestrix_orchestration {

Result<std::optional<Json>> sync_kestrix_project_from_runtime_task(AppStore& store, std::string_view task_id) {
  auto task = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                           [&](const types::RuntimeTask& candidate) { return candidate.id == task_id; });
  if (task == store.runtime_tasks.end() || !task->metadata) return std::optional<Json>();
  if (!payload_string(*task->metadata, "kestrixProjectId")) return std::optional<Json>();
  return fail("kestrix project sync is not available");
}

}  // namespace vantor::runtime::kestrix_orchestration
