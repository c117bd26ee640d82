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

// "kestrix:task-preview": evaluates the payload's task intent against the task policy
// and the stored job definitions without changing anything, announces the checkpoint
// "task.previewed" and answers {conflictTasks, decision, definitionFingerprint,
// normalized, policyDecision, policySignature, policyWarnings, previewRunAt,
// previewToken, rejectionReasons, requiresConfirmation (always true), success}. A
// rejected intent is still a successful call. The request is read as intent_request.h
// says. Fails with the request's refusal, the intent's error text,
// "状态锁已损坏" or the policy's own error text; a failure announces nothing.
Result<Json> handle_task_preview(const state::AppHandle& app, AppState& state, const Json& payload,
                                 ChannelCaller caller);

// The same at the given time (epoch milliseconds) instead of the clock's.
Result<Json> handle_task_preview(const state::AppHandle& app, AppState& state, const Json& payload,
                                 ChannelCaller caller, std::int64_t now_ms);

}  // namespace vantor::commands::kestrix_task_control
