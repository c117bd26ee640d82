#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The runtime task channels that read, create and cancel tasks. Each takes the store
// lock only for its own step and sends no event.
namespace vantor::commands::runtime_channel::runtime_task_ops {

// The task with this id as JSON, or null.
Result<Json> runtime_task_value(const AppState& state, std::string_view task_id);

// Every task, newest `updatedAt` first (ties in store order); logs a "tasks:list" timing line.
Result<Json> list_runtime_tasks_value(AppState& state);

// The traces of "taskId" (and with "includeChildren" its direct children), oldest first,
// the newest "limit" of them when a positive limit is given.
Result<Json> runtime_task_trace_value(const AppState& state, const Json& payload);

// Routes "userInput" (default "开发者手动创建任务") and stores a pending "manual" task
// for it; answers the task.
Result<Json> create_runtime_task_from_payload(AppState& state, const Json& payload);

// Marks the task "cancelled" with a "cancelled" trace: {"success": true, "taskId"}, or
// {"error": "任务不存在", "success": false}. The store is saved either way.
Result<Json> cancel_runtime_task_value(AppState& state, std::string_view task_id);

}  // namespace vantor::commands::runtime_channel::runtime_task_ops
