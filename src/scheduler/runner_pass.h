// src/scheduler/runner_pass.h
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "scheduler/job_runtime.h"
#include "state/app_handle_fwd.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::scheduler::job_runtime {

// The Kestrix run one execution is handed to: it runs `prompt` in the source task's
// chat session and blocks until the run ends, answering the run's result object or an
// error text. The command layer above the scheduler provides it.
using KestrixTaskRun = std::function<Result<Json>(
    const state::AppHandle& app, AppState& state, std::string prompt, const std::string& run_label,
    const std::optional<std::string>& source_kind, const std::optional<std::string>& source_task_id,
    const std::string& title)>;

// What a runner pass needs from the layers above it.
struct RunnerPassServices {
  KestrixTaskRun run;
  // Told of each claimed execution before it is marked running. Test programs use it
  // to stop a process between the claim and the start; the application leaves it empty.
  std::function<void(const PreparedJobExecution&)> after_claim;
  // The job-runner loop's stop flag, on the passes the loop makes: stopping the loop
  // stops the run it is in. A pass without one (a run started by hand) is not stopped
  // by it.
  std::optional<base::StopFlag> stop = std::nullopt;
};

// On the thread of a runner pass, while `services.run` runs its execution: a test of
// whether that run is to stop now, because its execution was cancelled (or left
// "running" some other way), the loop that took it was stopped, or the program is
// exiting. It may be called from any thread until the run returns, and reads the store
// each time. Empty on every other thread.
std::function<bool()> current_run_stop_test();

// Held by whoever enqueues executions until their "task.enqueued" events are out, and by
// a runner pass while it claims: so the user interface hears of an execution's enqueue
// before its start. Taken before the store lock, never while holding it.
std::mutex& enqueue_announcement_lock();

// The heartbeat interval the pass starts each run with.
inline constexpr std::chrono::milliseconds kRunnerHeartbeatInterval{5000};

// One pass of the job runner: claims the execution `execution_id` (or, without one, the
// next claimable execution), marks it running, runs it through `services.run` with a
// heartbeat, and records the outcome, telling the user interface at each step
// ("runtime:checkpoint" task.start / task.finish, "kestrix:task-event" task_completed,
// or task_failed once no retry is left, and "kestrix:runner-status" snapshots).
//
// Answers nothing when nothing was claimable (then no event is sent and no save is
// scheduled), the success object {backgroundStatus, definitionId, executionId, kind,
// result, status, success, title} when the run returned a value, or an error text: the
// run's own error after it was recorded, or the first failing store step's error.
// Blocks for the whole run and holds the store lock only inside its short steps.
//
// While the pass owns the execution it is registered as a live run, so that claims and
// stale recovery leave it alone. A run that throws counts as a failed run with the error
// "Kestrix run ended abnormally" (followed by ": " and the exception's text when it has
// one). Should anything else tear the pass down after the start, the heartbeat is
// stopped and the failure recorded all the same, and the pass answers that error.
// A run that failed after the loop that took it was stopped, or while the program
// exits, is recorded with "Kestrix run stopped: the runner was stopped" or "... the
// application is exiting" as its error.
Result<std::optional<Json>> run_job_queue_once(const state::AppHandle& app, AppState& state,
                                               const std::optional<std::string>& execution_id,
                                               const RunnerPassServices& services);

// "kestrix:runner-status" with the Kestrix state view, emitted while the store lock is
// held so that it shows one consistent state; nothing when the lock is poisoned. A
// caller whose own write changed one task and nothing else of the view names it in
// `touched`, so that only that task is compared when no other write came in between.
void emit_scheduler_snapshot(const state::AppHandle& app, const AppState& state,
                             const std::optional<workspace::loaders::KestrixTouchedTask>& touched = std::nullopt);

}  // namespace vantor::scheduler::job_runtime
