#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "kestrix/task_confirm.h"
#include "scheduler/task_intent.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

// "kestrix:task-confirm", and the decision of a "kestrix_task_draft" review docket:
// with {"draftId", "confirm": true} turns the task draft into an enabled scheduled or
// long-cycle task whose job definition carries the draft's policy fields; with "confirm"
// false or missing discards the draft. A key the request does not take, or a value of
// another kind ("confirm" that is not a boolean), is refused naming it. Either way the
// draft is removed and its pending dockets are closed ("approved" / "rejected").
// Announces the checkpoint "task.confirmed" and the scheduler snapshot, and answers
// {"result": outcome, "success": true}, the outcome being {confirmed: true, definition,
// draftId, jobDefinitionId} or {cancelled: true, confirmed: false, draftId}.
//
// Fails with "draftId is required", "状态锁已损坏", "任务草稿不存在", "任务草稿缺少
// intent", the intent's or the policy's error text, the first rejection reason (else
// "任务策略拒绝确认") or "新建任务定义同步失败"; a failed call changes nothing.
Result<Json> handle_task_confirm(const state::AppHandle& app, AppState& state, const Json& payload);

// Previews, creates and confirms the intent in turn, each a complete handler call of its
// own with its own lock, save and events, and answers the confirmation's outcome. The
// caller is who asked for the task, so the intent's self-declared exemptions count only
// for the front end. Fails with the first failing step's error text, "task preview 缺少
// previewToken" or "task create 缺少 draftId"; a failure after the creation leaves the
// draft (and its docket) for a later decision.
Result<Json> create_confirmed_task_from_intent(const state::AppHandle& app, AppState& state,
                                               const scheduler::task_policy::TaskIntentSchema& intent,
                                               ChannelCaller caller);

}  // namespace vantor::commands::kestrix_task_control
