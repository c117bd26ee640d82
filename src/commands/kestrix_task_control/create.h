#pragma once

#include <cstdint>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

// "kestrix:task-create": stores the payload's task intent as a task draft (a disabled
// job definition "taskdraft-<ms>" that requires confirmation) once its top-level
// "previewToken" equals the token of a fresh preview. Unless the front end made the
// request from the task UI (creatorMode "ui-manual" or createdBy "kestrix-task-center"),
// a pending review docket of source kind "kestrix_task_draft" is raised for the draft
// and announced as "runtime:review-docket-changed". A pending draft of the same owner
// scope and fingerprint is answered instead of a new one ("created" false). Announces
// the checkpoint "task.created" and the scheduler snapshot, and answers {created,
// definition, draftId, preview, success}.
//
// The request is read as intent_request.h says. Fails with the request's refusal, the
// intent's error text, "previewToken is required", "状态锁已损坏", the
// policy's error text, "previewToken 已过期或与当前 intent 不匹配", the first rejection
// reason (else "任务策略拒绝创建") or the docket's error text.
Result<Json> handle_task_create(const state::AppHandle& app, AppState& state, const Json& payload,
                                ChannelCaller caller);

// The same with the fresh preview taken at the given time (epoch milliseconds) instead
// of the clock's; the record times still come from the clock.
Result<Json> handle_task_create(const state::AppHandle& app, AppState& state, const Json& payload,
                                ChannelCaller caller, std::int64_t preview_now_ms);

}  // namespace vantor::commands::kestrix_task_control
