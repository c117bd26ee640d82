#pragma once

// The store side of the runner's task channels: finishing an add, enabling or pausing,
// and removing a scheduled or long-cycle task. Each step changes the store its caller
// holds under the lock, the task change and the job-definition sync together; saving
// the change is the caller's.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store_fwd.h"

namespace vantor::kestrix {

// Which of the Kestrix state's two task lists a step works on.
enum class KestrixTaskKind { scheduled, long_cycle };

// The source kind of the job definitions made from tasks of this kind: "scheduled" or
// "long_cycle".
std::string_view kestrix_task_source_kind(KestrixTaskKind kind);

inline constexpr const char* kCreatedTaskMissing = "任务创建成功但源记录不存在";

// After the task-control commands have created the task `task_id`: when `enabled` is
// false the first task of that id is switched off (a long-cycle one also "paused") and
// the definitions are synced. Answers the task's JSON form, or "任务创建成功但源记录不存在"
// when no task has that id.
Result<Json> finish_kestrix_task_add(store::AppStore& store, KestrixTaskKind kind, std::string_view task_id, bool enabled);

// Switches the first task of that id on or off (a long-cycle one "running" or
// "paused"); switching on clears its last error and the cooldown of its definition. The
// definitions are synced either way. Answers {"success": true}, for unknown ids too.
Json set_kestrix_task_enabled(store::AppStore& store, KestrixTaskKind kind, std::string_view task_id, bool enabled);

// Removes every task of that id and syncs the definitions. Answers {"success": true},
// also when nothing was removed.
Json remove_kestrix_task(store::AppStore& store, KestrixTaskKind kind, std::string_view task_id);

}  // namespace vantor::kestrix
