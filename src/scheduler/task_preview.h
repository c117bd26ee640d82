#pragma once

// The task preview: what a task intent would become as a job definition, and whether
// the task policy lets it through at once, wants the user's confirmation or refuses it.
// It reads the job definitions and changes nothing, so the same definitions, intent and
// time always give the same result, preview token and policy signature included.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "runtime_records/kestrix_jobs.h"
#include "scheduler/task_intent.h"
#include "store/app_store.h"

namespace vantor::scheduler::task_policy {

// Who wrote the intent, as far as the caller can vouch for it. An intent can call
// itself an administrator's (creatorMode "admin") to lift the minimum frequency; that
// is believed only when the caller knows the request came from the front end, never
// from a model or another program.
enum class CreatorTrust {
  unverified,  // a model, a tool or anything the caller cannot vouch for
  front_end,   // the user, through the application's own window
};

// True when the action type, trimmed, is "delete", "external_send", "media_publish",
// "publish" or "write_file" in any ASCII letter case.
bool is_high_risk_action(std::string_view action_type);

// Previews the intent against the store's job definitions at `now_ms` (epoch
// milliseconds; callers pass 0 for a clock before the epoch). Fails only when the
// schedule cannot be resolved or its next due time cannot be computed (an unsupported
// mode, an unknown zone for a daily or weekly time, a local time the clocks skip); the
// findings of the policy come back inside the result.
Result<TaskPreviewResult> preview_task_intent(const store::AppStore& store, const TaskIntentSchema& intent,
                                              std::int64_t now_ms,
                                              CreatorTrust trust = CreatorTrust::unverified);

// The same over a list of definitions alone, for callers that copy just those out of
// the store (the preview reads nothing else).
Result<TaskPreviewResult> preview_task_intent(
    std::span<const runtime_records::KestrixJobDefinitionRecord> definitions, const TaskIntentSchema& intent,
    std::int64_t now_ms, CreatorTrust trust = CreatorTrust::unverified);

}  // namespace vantor::scheduler::task_policy
