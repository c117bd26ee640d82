#pragma once

// Running a scheduled or long-cycle task at once, by hand: the store steps that queue
// an execution of its job definition, give the task a chat session of its own, put the
// run's instruction into that session, and re-sync the definitions once the run is
// over. Each step is one hold of the store lock; between them other store users may
// run. The background run itself (`run_job_queue_once`) and the events belong to the
// caller.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "kestrix/task_store_steps.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

inline constexpr const char* kManualRunTaskNotFound = "任务未找到";
inline constexpr const char* kScheduledDefinitionNotFound = "未找到定时任务定义";
inline constexpr const char* kLongCycleDefinitionNotFound = "未找到长期任务定义";
inline constexpr const char* kKestrixContextType = "kestrix";
inline constexpr const char* kKestrixAutomationTitle = "Kestrix 自动化";

// What the enqueue step queued.
struct KestrixManualRunResult {
  std::string execution_id;
  std::string definition_id;
  // The definition's source task, else the id the caller gave.
  std::string source_task_id;
  std::string title;
  // The instruction the run is given: a scheduled task's prompt, a long-cycle task's
  // objective and round instruction.
  std::string run_message;

  bool operator==(const KestrixManualRunResult&) const = default;
};

// The trigger recorded on a manual run's execution: "manual-scheduled-now" or
// "manual-long-cycle-now".
std::string_view kestrix_manual_run_trigger(KestrixTaskKind kind);

// The job definition a manual run of `id` means: the first definition of the source
// kind whose id is `id`, else the first of that kind made from the task `id`.
// "任务未找到" when there is none. Changes nothing.
Result<std::string> resolve_task_definition_id_for_manual_run(const store::AppStore& store, std::string_view source_kind,
                                                              std::string_view id);

// Syncs the definitions, resolves `task_id` (a definition id or a task id) and queues an
// execution of that definition due now. Fails with "任务未找到", the queue's own errors
// ("任务定义不存在", "任务已有执行实例") or the kind's "definition not found" text.
Result<KestrixManualRunResult> enqueue_kestrix_manual_run_in_store(AppState& state, KestrixTaskKind kind,
                                                                   std::string_view task_id);

// The chat session of a space's Kestrix runs: "context-session:kestrix:" and the slug of
// "kestrix-singleton:" and the space id.
std::string kestrix_session_id_for_space(std::string_view space_id);

// Finds the chat session `session_id` or makes it with `title`, binds it to the Kestrix
// context `context_id` and stamps its `updatedAt`. Answers the session id.
Result<std::string> bind_kestrix_session_in_store(AppState& state, const std::string& session_id,
                                                  const std::string& title, const std::string& context_id);

// The chat session a task's runs go to, bound and stamped: one per task
// ("context-session:kestrix:" and the slug of "automation:<space>:<kind>:<task id>") when
// kind and task id are both given and not blank, else the space's Kestrix session. The
// title is the trimmed `title`, "Kestrix 自动化" when it is blank. Answers the session id.
Result<std::string> ensure_kestrix_task_session_record(AppState& state, const std::optional<std::string>& source_kind,
                                                       const std::optional<std::string>& task_id,
                                                       std::string_view title);

// Appends the run's instruction to the session as a user message marked with the
// execution id; a second call for the same session and execution adds nothing.
Result<void> append_kestrix_automation_message_in_store(AppState& state, const std::string& session_id,
                                                        const std::string& execution_id,
                                                        const std::string& run_message);

// After the background run of a manual execution, whatever its outcome: the job
// definitions follow the task lists again.
Result<void> resync_kestrix_job_definitions_in_store(AppState& state);

}  // namespace vantor::kestrix
