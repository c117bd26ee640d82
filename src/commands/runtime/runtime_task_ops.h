#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// "tasks:trace": the task's traces ("taskId"), with "includeChildren" those of its direct
// children too.
struct RuntimeTaskTraceQuery {
  std::string task_id;
  bool include_children = false;
  std::optional<std::int64_t> limit;
};

// The traces the query names, oldest first, the newest "limit" of them when a positive
// limit is given.
Result<Json> runtime_task_trace_value(const AppState& state, const RuntimeTaskTraceQuery& query);

// "tasks:create": texts trimmed, a blank one counts as none; "metadata" is carried into
// the route and the task as it is.
struct RuntimeTaskCreateRequest {
  std::optional<std::string> runtime_mode;  // "default" when none
  std::optional<std::string> session_id;
  std::optional<std::string> user_input;    // "开发者手动创建任务" when none
  std::optional<Json> metadata;
};

// Routes the input and stores a pending "manual" task for it; answers the task.
Result<Json> create_runtime_task(AppState& state, RuntimeTaskCreateRequest request);

// Marks the task "cancelled" with a "cancelled" trace: {"success": true, "taskId"}, or
// {"error": "任务不存在", "success": false}. The store is saved either way.
Result<Json> cancel_runtime_task_value(AppState& state, std::string_view task_id);

}  // namespace vantor::commands::runtime_channel::runtime_task_ops
