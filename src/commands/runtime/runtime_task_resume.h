#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/task_runtime.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::runtime_channel::runtime_task_resume {

// "tasks:resume": runs the task to an end in one request. The slow half (route,
// sub-agents, reviewer repair, artifact file) runs without the store lock; the outcome
// is written into the task in one store step, then every node change and checkpoint is
// announced. Answers {"error", "success", "taskId"}, or {"error": "任务不存在",
// "success": false} for an unknown task; a failing step's text is the error.
Result<Json> resume_runtime_task(const state::AppHandle& app, AppState& state, const std::string& task_id);

// Sends "runtime:task-node-changed" for each node change, then "runtime:checkpoint" for
// each checkpoint, in order.
void emit_task_resume_events(const state::AppHandle& app, std::string_view task_id,
                             const std::optional<std::string>& session_id,
                             std::vector<runtime::task_runtime::RuntimeNodeChange> node_changes,
                             std::vector<runtime::task_runtime::SavedRuntimeCheckpoint> checkpoint_events);

}  // namespace vantor::commands::runtime_channel::runtime_task_resume
