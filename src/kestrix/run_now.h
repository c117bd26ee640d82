#pragma once

// Running a scheduled or long-cycle task now, by hand: the execution is queued, the
// task's chat session is given the round's request, the execution is announced and the
// run is left to the manual-run follow-up (kestrix/runtime.h), without waiting for it.

#include <string>

#include "base/result.h"
#include "kestrix/task_store_steps.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

// What a run-now queued: the execution and the chat session it will run in.
struct KestrixRunNowQueued {
  std::string execution_id;
  std::string session_id;
};

// For `task_id` (a task id or its job definition's id): queues the execution, binds the
// task's session and adds the request message (only when session, request and
// execution id are all non-blank), emits the "task.enqueued" checkpoint, starts the
// follow-up run and sends the runner status. The queued execution, the session and the
// message are saved before the announcement; when that save fails they are put back
// and the save's error is answered. Errors: "任务未找到", "任务已有执行实例", the kind's
// "definition not found" text, the store's errors (the execution then stays queued) and
// the save's.
Result<KestrixRunNowQueued> queue_kestrix_task_run_now(const state::AppHandle& app, AppState& state,
                                                       KestrixTaskKind kind, const std::string& task_id);

}  // namespace vantor::kestrix
