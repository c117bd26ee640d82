#pragma once

// Read-only JSON summaries of the running back end for the diagnostics view and the
// diagnostic report bundles: the background workers, the scheduled-agent tasks and the
// runtime diagnostics summary that embeds both.

#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}

namespace vantor::runtime::types {
struct KestrixJobDefinitionRecord;
struct KestrixJobExecutionRecord;
}  // namespace vantor::runtime::types

namespace vantor::diagnostics {

// Error text of a damaged runtime warm cache lock.
inline constexpr const char* kRuntimeWarmLockPoisoned = "runtime warm lock 已损坏";

// Draft, active and paused definition counts, running, failed and succeeded execution
// counts, and snapshots of the first 12 executions that are not archived. Pure; safe to
// call under the store lock.
Json build_kestrix_task_summary(
    const std::vector<runtime::types::KestrixJobDefinitionRecord>& definitions,
    const std::vector<runtime::types::KestrixJobExecutionRecord>& executions);

// The long-lived background work and the durable job-like records of the store. Never
// fails as a whole: a piece that cannot be read is reported inside the object.
Json build_background_worker_summary(AppState& state);

// Warm cache, approvals, background workers and the recent metric windows. Fails with
// the text of a damaged lock it needs ("状态锁已损坏", "diagnostics lock 已损坏",
// "runtime warm lock 已损坏"); never returns a partial summary.
Result<Json> build_runtime_diagnostics_summary(AppState& state);

}  // namespace vantor::diagnostics
