// src/media_runtime/job_control.h
//
// What a user or the agent can do to one existing media job: run it again with a fresh
// attempt, cancel it, archive it, or wait for it to end. Retry, cancel and archive
// change the job in one transaction, log an event and announce the job; nothing is
// ever deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// How long callers wait for a job unless the request names another time-out.
inline constexpr std::uint64_t kDefaultMediaJobAwaitMs = 1'800'000;

// Queues a job that is not active again under a new attempt and makes sure the
// dispatcher runs. A job whose worker belonged to a run of the program that has ended
// is not active, whatever status it was left in. {"attemptNo", "jobId", "status": "queued", "success": true}, or
// "media job not found", "media job is already active", or a database error.
Result<Json> retry_media_job(const state::AppHandle& app, AppState& state, std::string_view job_id);

// Cancels the job, or asks the worker that holds it to cancel it ("cancel_requested");
// a worker of a run of the program that has ended is not asked, the job is cancelled.
// A final job is answered with its status and left alone. {"jobId", "status",
// "success": true}, or "media job not found".
Result<Json> cancel_media_job(const state::AppHandle& app, const AppState& state, std::string_view job_id);

// Archives the job; an active job is cancelled as well (asked of its worker when one
// holds it). {"archivedAt", "jobId", "status", "success": true}, or "media job not found".
Result<Json> delete_media_job(const state::AppHandle& app, const AppState& state, std::string_view job_id);

// How many waits may block at once. Each holds a thread of the blocking pool, so
// without a limit waits could take every thread the other channels need.
inline constexpr std::size_t kMediaJobAwaitLimit = 64;

// Blocks until the job is final or `timeout_ms` has passed, reading its projection
// every 250 ms. The projection of a completed job; the failure text of a failed,
// cancelled or dead-lettered one; "media job timed out after <timeout>ms". A job that
// does not exist answers "media job not found" at once; a wait past
// `kMediaJobAwaitLimit` is refused at once; the program's shutdown ends a wait.
Result<Json> await_media_job_completion(const AppState& state, std::string_view job_id, std::uint64_t timeout_ms);

}  // namespace vantor::media_runtime
