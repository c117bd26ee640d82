#include "kestrix/run_now.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "kestrix/manual_run.h"
#include "kestrix/runtime.h"
#include "persistence/saved_store_change.h"
#include "scheduler/runner_pass.h"
#include "state/app_handle.h"

namespace vantor::kestrix {

Result<KestrixRunNowQueued> queue_kestrix_task_run_now(const state::AppHandle& app, AppState& state,
                                                       KestrixTaskKind kind, const std::string& task_id) {
  const bool scheduled = kind == KestrixTaskKind::scheduled;

  // What the steps below change is on disk before the execution is announced or started:
  // left to the scheduled save, a crash right after the answer lost an execution the
  // caller was told was queued, and nothing ever ran it.
  auto before = persistence::StorePartsBefore<&store::AppStore::kestrix_job_definitions, &store::AppStore::kestrix_job_executions,
                                              &store::AppStore::chat_sessions, &store::AppStore::chat_messages>::take(state);
  if (!before) return fail(before.error());

  auto ticket = enqueue_kestrix_manual_run_in_store(state, kind, task_id);
  if (!ticket) return fail(ticket.error());

  auto session_id = ensure_kestrix_task_session_record(state, std::string(kestrix_task_source_kind(kind)),
                                                       ticket->source_task_id, ticket->title);
  if (!session_id) return fail(session_id.error());

  const std::string session_text(trim_text(*session_id));
  const std::string request_text(trim_text(ticket->run_message));
  const std::string execution_text(trim_text(ticket->execution_id));
  if (!session_text.empty() && !request_text.empty() && !execution_text.empty()) {
    auto appended = append_kestrix_automation_message_in_store(state, session_text, execution_text, request_text);
    if (!appended) return fail(appended.error());
  }
  // A save that fails (a full disk) takes the run back whole: nothing queued, nothing
  // announced, the save's error answered.
  if (auto saved = before->save_or_put_back(state); !saved) return fail(saved.error());

  const std::string_view trigger = kestrix_manual_run_trigger(kind);
  events::emit_runtime_task_checkpoint_saved(
      app, ticket->execution_id, ticket->definition_id, "task.enqueued",
      scheduled ? "Manual scheduled task execution enqueued" : "Manual long-cycle execution enqueued",
      Json{{"definitionId", ticket->definition_id},
           {"executionId", ticket->execution_id},
           {"sessionId", *session_id},
           {"sourceTaskId", task_id},
           {"trigger", trigger}});

  start_kestrix_manual_run_followup(app, state, ticket->execution_id, kind);
  scheduler::job_runtime::emit_scheduler_snapshot(app, state);
  return KestrixRunNowQueued{.execution_id = ticket->execution_id, .session_id = *session_id};
}

}  // namespace vantor::kestrix
