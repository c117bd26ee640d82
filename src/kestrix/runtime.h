// src/kestrix/runtime.h
//
// Starting the Kestrix runner's background loops and the two store steps that decide
// whether they should run.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "kestrix/task_store_steps.h"
#include "scheduler/runner_pass.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::kestrix {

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
//
// The loops reach the state and `app` for as long as they run: the state owns them and
// stops them before it goes, and a handle that is not the application's managed
// handle must outlive the state.
Result<bool> ensure_kestrix_runtime_running(const state::AppHandle& app, AppState& state);

// Empties the runtime slot and tells both loops to end, without waiting for a tick that
// is running (a Kestrix run in progress finishes its pass on its own). The stopped loops
// are let go on the blocking pool, which waits for their threads; with the application's
// managed handle that task also keeps the state alive until then, with any other handle
// the caller must keep the state until the loops have ended. A broken slot lock leaves
// the slot alone.
void stop_kestrix_runtime(const state::AppHandle& app, AppState& state);

// The follow-up of a manual task run: one runner pass for `execution_id` (a failure is
// written to the standard error stream as "[kestrix][manual-run] scheduled execution
// failed: " or "[kestrix][manual-run] long-cycle execution failed: " and the error),
// then the job definitions re-derived and the runner status sent. With a managed handle
// it runs on the blocking pool and the call returns at once; the task keeps the handle
// and so the state. With any other handle (tests) it runs before the call returns.
void start_kestrix_manual_run_followup(const state::AppHandle& app, AppState& state, std::string execution_id,
                                       KestrixTaskKind kind);

// What the job-runner loop hands each runner pass: the Kestrix run
// (`runs::execute_kestrix_task_run`) and no claim observer.
scheduler::job_runtime::RunnerPassServices kestrix_runner_services();

// For test programs that drive the whole application with a stand-in Kestrix run:
// loops and manual runs started after this call use `services` instead, or the real
// run again when it is nothing. The application itself never calls it.
void replace_kestrix_runner_services_for_testing(std::optional<scheduler::job_runtime::RunnerPassServices> services);

}  // namespace vantor::kestrix
