#pragma once

// "kestrix:task-update": changes a confirmed Kestrix task (a scheduled or long-cycle
// task of the Kestrix state) through its job definition. The change goes to the source
// task; the definition is then derived again and stamped with the new policy result.
// The task policy judges every update; a rejected one changes nothing.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "runtime/types/kestrix_jobs.h"
#include "scheduler/task_intent.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

// Payload {jobDefinitionId, reason, patch?}. Answers {"result": {definition,
// jobDefinitionId, preview}, "success": true}, then announces "task.updated" and a
// runner-status snapshot. Errors: "jobDefinitionId is required", "reason is required",
// "状态锁已损坏", "任务定义不存在", the draft refusal, the missing-source texts,
// "patch 必须是对象", the policy's error text, its first rejection reason (or
// "更新后的任务被策略拒绝"), "更新后任务定义不存在". A failure changes, saves and announces
// nothing. An intent's self-declared exemptions count only when `caller` is the user at
// the front end.
Result<Json> handle_task_update(const shell::AppHandle& app, AppState& state, const Json& payload,
                                ChannelCaller caller);

// The intent a confirmed task stands for, rebuilt from its definition and its source
// task. Fails with "长周期任务源记录不存在", "定时任务源记录不存在" or
// "当前任务定义没有可更新的 source" when the source cannot be found.
Result<scheduler::task_policy::TaskIntentSchema> intent_from_definition(
    const AppStore& store, const runtime::types::KestrixJobDefinitionRecord& definition);

// Writes an accepted update: the source task takes the intent and the normalised
// schedule, the definitions are synced, and the definition with this id is stamped with
// the policy result, the intent's owner fields and `reason`. Fails with the
// missing-source texts of `intent_from_definition`.
Result<void> apply_intent_update(AppStore& store, const runtime::types::KestrixJobDefinitionRecord& definition,
                                 const scheduler::task_policy::TaskIntentSchema& intent,
                                 const scheduler::task_policy::TaskPreviewResult& preview,
                                 std::string_view reason);

}  // namespace vantor::commands::kestrix_task_control
