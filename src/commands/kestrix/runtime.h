// src/commands/kestrix/runtime.h
//
// Starting the Kestrix runner's background loops and the two store steps that decide
// whether they should run.
#pragma once

#include <chrono>

#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::commands::kestrix {

// Periods of the two loops: the scheduler ticks every 1.5 s, the job runner every 0.5 s.
inline constexpr std::chrono::milliseconds kSchedulerLoopPeriod{1500};
inline constexpr std::chrono::milliseconds kJobRunnerLoopPeriod{500};

// What the stored Kestrix state asks of the runtime. `start`: enabled and (ticking, or
// at least one scheduled or long-cycle task). `resume`: enabled, not ticking, and at
// least one task, so ticking should be switched back on.
struct KestrixRuntimeStartDecision {
  bool start = false;
  bool resume = false;
};

// Reads the decision under the store lock ("状态锁已损坏" when it is broken).
Result<KestrixRuntimeStartDecision> kestrix_runtime_start_decision(const AppState& state);

// Under the store lock: when the Kestrix state is enabled and not ticking, it becomes
// ticking and a save is scheduled; otherwise nothing changes.
Result<void> resume_kestrix_ticking_in_store(AppState& state);

// When the stored Kestrix state asks for it and no runtime is kept yet, starts the
// scheduler loop and the job-runner loop with one shared stop flag and keeps them in
// `state.kestrix_runtime`. True when this call started them; false when they were not
// wanted, already run, or the runtime slot's lock is broken; the store's error text
// when the state cannot be read. A resumable state is switched back to ticking first
// (that step's failure is ignored).
Result<bool> ensure_kestrix_runtime_running(const shell::AppHandle& app, AppState& state);

}  // namespace vantor::commands::kestrix
