#pragma once

// What every Kestrix task control step shares: the completion of task intents and the
// checkpoint each step announces. Who a request may be trusted to come from is decided
// by the channel that received it; the steps take the trust they are given.
//
// Handlers answer a JSON value or a plain error text, reach the store only under its
// lock (reads as `with_store`, changes as `with_store_mut`), and send their events
// after the lock is released.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "scheduler/task_intent.h"
#include "scheduler/task_preview.h"
#include "state/app_handle.h"

namespace vantor::kestrix::task_control {

using scheduler::task_policy::TaskIntentSchema;

// Completes a task intent read from a request or a stored draft: a blank kind becomes
// "long_cycle" when an objective or step prompt is given, else "scheduled"; blank name,
// ownerScope and actionType get their defaults. Fails with "long_cycle 需要 objective",
// "long_cycle 需要 stepPrompt" or "scheduled 任务至少需要 prompt 或 goal".
Result<TaskIntentSchema> complete_task_intent(TaskIntentSchema intent);

// The text, or JSON null when absent.
Json text_or_null(const std::optional<std::string>& text);

// Writes what an intent and its preview decided into a definition's payload object:
// actionType, goal, objective, stepPrompt, riskRationale, metadata, policyDecision and
// policyWarnings. Shared by confirmation and update, which stamp the same keys.
void write_intent_policy_fields(Json& payload, const TaskIntentSchema& intent,
                                const scheduler::task_policy::TaskPreviewResult& preview);

// "Now" for the task policy: epoch milliseconds, 0 before the epoch.
std::int64_t policy_now_ms();

// Announces a handler's checkpoint as "runtime:checkpoint" with no session id.
void emit_task_checkpoint(const state::AppHandle& app, std::optional<std::string_view> task_id,
                          std::string_view checkpoint_type, std::string_view summary, Json payload);

// The task id a checkpoint names for an outcome object: its "jobDefinitionId" when that
// is a text, else its "draftId" when that is a text, else none.
std::optional<std::string> outcome_task_id(const Json& outcome);

}  // namespace vantor::kestrix::task_control
