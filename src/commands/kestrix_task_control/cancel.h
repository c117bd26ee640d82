#pragma once

// "kestrix:task-cancel": cancels one Kestrix task named by its job definition id (or a
// task draft by its draft id). A draft is dropped; a scheduled or long-cycle task is
// switched off at its source (or its source deleted), its newest execution cancelled
// and the definitions derived again.

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

// Payload {jobDefinitionId (else draftId), reason?, deleteSource?}; a key it does not
// take, or a value of another kind, is refused naming it first. Answers {"result":
// {cancelled, draft? | deleted?, jobDefinitionId, reason?}, "success": true}, then saves
// and announces "task.cancelled" and a runner-status snapshot. Errors:
// "jobDefinitionId is required", "状态锁已损坏", "任务定义不存在" (nothing changed).
Result<Json> handle_task_cancel(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::kestrix_task_control
