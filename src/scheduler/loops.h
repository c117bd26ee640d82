// src/scheduler/loops.h
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/async.h"
#include "base/fixed_rate_loop.h"
#include "scheduler/runner_pass.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The two background loops that make Kestrix tasks run by themselves: the scheduler
// loop keeps the job definitions in step, recovers stale executions, re-queues retries
// and enqueues due executions; the job-runner loop runs queued executions. Both share
// one stop flag with their starter and run each tick on the blocking pool, one at a
// time; a failing tick is dropped and the loop goes on.
namespace vantor::scheduler {

inline constexpr std::chrono::milliseconds kSchedulerLoopPeriod{1500};
inline constexpr std::chrono::milliseconds kJobRunnerLoopPeriod{500};

// One scheduler tick. Under one hold of the store lock: the definition sync, and while
// the Kestrix state is enabled and ticking, stale recovery, the retry re-queue, the
// enqueue of due executions, the maintenance gate and the tick stamps (lastTickAt =
// now, nextTickAt = now + intervalMinutes minutes); first of all the finished
// executions beyond their bound are pruned. The stamps stay in memory: only a pass that
// pruned, recovered, re-queued or enqueued something schedules a save and sends a
// runner-status snapshot. Then one "task.enqueued" checkpoint per enqueued execution;
// then, when the gate was open, the periodic memory maintenance and a snapshot. A
// poisoned store lock makes the tick send nothing and skip the maintenance.
void kestrix_scheduler_tick(const state::AppHandle& app, AppState& state);

// How many runner passes one job-runner tick may make: 0 unless the Kestrix state is
// enabled and ticking, then maxAutomationPerTick when it is at least 2, else 1. A read
// only: it schedules no save. 0 when the store lock is poisoned.
std::int64_t kestrix_runner_budget(const AppState& state);

// One job-runner tick: up to the budget, one runner pass after another; the tick ends
// at the first pass that claims nothing or fails.
void kestrix_job_runner_tick(const state::AppHandle& app, AppState& state,
                             const job_runtime::RunnerPassServices& services);

// Starts the scheduler loop (every 1.5 s, the first tick at once) and returns it; it
// ends when `stop` is set (checked before each wait) or the loop is aborted. `app` and
// `state` must outlive the loop.
std::unique_ptr<base::FixedRateLoop> run_kestrix_scheduler(std::shared_ptr<const state::AppHandle> app,
                                                              AppState& state, base::StopFlag stop);

// Starts the job-runner loop (every 0.5 s, the first tick at once) the same way. Its
// stop flag also stops the run a tick is in: the run's model request ends at once.
std::unique_ptr<base::FixedRateLoop> run_kestrix_job_runner(std::shared_ptr<const state::AppHandle> app,
                                                               AppState& state, base::StopFlag stop,
                                                               job_runtime::RunnerPassServices services);

}  // namespace vantor::scheduler
