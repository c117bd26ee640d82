#pragma once

// "kestrix:task-update": changes a confirmed Kestrix task (a scheduled or long-cycle
// task of the Kestrix state) through its job definition. The change goes to the source
// task; the definition is then derived again and stamped with the new policy result.
// The task policy judges every update; a rejected one changes nothing.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "kestrix/task_update.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

// Payload {jobDefinitionId, reason, patch?}; a key it does not take, or a value of another
// kind (a patch that is not an object), is refused naming it first. Answers {"result": {definition,
// jobDefinitionId, preview}, "success": true}, then announces "task.updated" and a
// runner-status snapshot. Errors: "jobDefinitionId is required", "reason is required",
// "状态锁已损坏", "任务定义不存在", the draft refusal, the missing-source texts,
// "patch 必须是对象", the policy's error text, its first rejection reason (or
// "更新后的任务被策略拒绝"), "更新后任务定义不存在". A failure changes, saves and announces
// nothing. An intent's self-declared exemptions count only when `caller` is the user at
// the front end.
Result<Json> handle_task_update(const state::AppHandle& app, AppState& state, const Json& payload,
                                ChannelCaller caller);

}  // namespace vantor::commands::kestrix_task_control
