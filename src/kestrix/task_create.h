#pragma once

// The store change of creating a Kestrix task draft from a previewed task intent.

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "scheduler/task_intent.h"
#include "scheduler/task_preview.h"
#include "store/app_store_fwd.h"

namespace vantor::kestrix::task_control {

// The source kind of the review dockets raised for task drafts.
inline constexpr const char* kDraftSourceKind = "kestrix_task_draft";

// On a store the caller holds exclusively: previews the intent at `preview_now_ms` with
// the trust its sender earns, and once `token` equals the fresh preview's token stores
// the intent as a task draft (a disabled job definition "taskdraft-<ms>" that requires
// confirmation). Unless the intent comes from the task UI (creatorMode "ui-manual" or
// createdBy "kestrix-task-center") and its sender is trusted as the front end, a pending
// review docket of source kind "kestrix_task_draft" is raised for the draft. A pending
// draft of the same owner scope and fingerprint is answered instead of a new one.
// Answers {created, definition, draftId, preview, reviewDocketId?}; fails with the
// policy's error text, "previewToken 已过期或与当前 intent 不匹配", the first rejection
// reason (else "任务策略拒绝创建") or the docket's error text.
Result<Json> create_draft_in_store(store::AppStore& store, const scheduler::task_policy::TaskIntentSchema& intent,
                                   const std::string& token, scheduler::task_policy::CreatorTrust trust,
                                   std::int64_t preview_now_ms);

}  // namespace vantor::kestrix::task_control
