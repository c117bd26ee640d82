#pragma once

// The runner panel's task forms and its "run now" buttons: "kestrix:runner-add-scheduled"
// and "kestrix:runner-add-long-cycle" turn the form into a task intent that the task
// control commands preview, create and confirm in one go, then apply the form's enabled
// switch; "kestrix:runner-run-scheduled-now" and "kestrix:runner-run-long-cycle-now"
// queue a manual execution of the task's job definition, give the task's chat session
// the round's request, announce the execution and leave the run to the manual-run
// follow-up (kestrix/runtime.h), answering at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/kestrix/runner_control.h"
#include "commands/kestrix/task_store_steps.h"
#include "kestrix/manual_run.h"
#include "scheduler/task_intent.h"
#include "state/app_handle.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

inline constexpr const char* kCreatedTaskWithoutSourceTaskId = "任务创建成功但缺少 sourceTaskId";

// The runner panel's task form, one for both kinds: each kind reads its own fields and
// passes over the other's. Texts are trimmed, a blank one counts as none; "metadata" is
// carried into the intent as it is.
struct KestrixTaskForm {
  std::optional<std::string> name;
  std::optional<std::string> action_type;
  std::optional<std::string> owner_scope;
  std::optional<std::string> timezone;
  std::optional<std::string> risk_rationale;
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::string> missed_run_policy;
  std::optional<Json> metadata;
  std::optional<bool> enabled;
  // The scheduled kind's.
  std::optional<std::string> prompt;
  std::optional<std::string> mode;
  std::optional<std::string> time;
  std::optional<std::vector<std::int64_t>> weekdays;
  std::optional<std::string> run_at;
  // The long-cycle kind's.
  std::optional<std::string> objective;
  std::optional<std::string> step_prompt;
  std::optional<std::int64_t> total_rounds;
};

// The form as the add channels send it, or the refusal naming the first field that is
// not the form's or not of its kind.
Result<KestrixTaskForm> read_kestrix_task_form(const Json& payload);

// The form's enabled switch: on unless it says false.
bool kestrix_task_form_enabled(const KestrixTaskForm& form);

// The task intent of a panel form ("legacy-ui-direct", made by "kestrix-panel" in
// "ui-manual" mode).
scheduler::task_policy::TaskIntentSchema kestrix_task_intent_from_form(vantor::kestrix::KestrixTaskKind kind,
                                                                       const KestrixTaskForm& form);

// The add channels: create and confirm the task as `caller` (whose self-declared
// exemptions count only for the front end), switch it off when the form says so, send
// the runner status, and answer {"success": true, "task": the task record}. Errors: the
// task control commands' texts, "任务创建成功但缺少 sourceTaskId", "任务创建成功但源记录不存在"
// and the store's lock error.
Result<Json> add_kestrix_task_from_form(const state::AppHandle& app, AppState& state,
                                        vantor::kestrix::KestrixTaskKind kind, const KestrixTaskForm& form,
                                        ChannelCaller caller);

// The run-now channels, given the task's id (or its job definition's id): `queue_kestrix_task_run_now` (kestrix/run_now.h), answered as {"executionId",
// "run": {"queued": true, "sessionId"}, "sessionId", "success": true} without waiting
// for the run. Errors: "任务未找到", "任务已有执行实例", the kind's "definition not
// found" text, and the store's errors (the execution then stays queued).
Result<Json> run_kestrix_task_now(const state::AppHandle& app, AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                  const std::string& task_id);

// The store steps of the task channels and the runner status under the names the
// channel table uses; each is the store step it forwards to.
inline Result<vantor::kestrix::KestrixManualRunResult> enqueue_manual_scheduled_execution_in_store(
    AppState& state, std::string_view task_id) {
  return vantor::kestrix::enqueue_kestrix_manual_run_in_store(state, vantor::kestrix::KestrixTaskKind::scheduled,
                                                              task_id);
}
inline Result<vantor::kestrix::KestrixManualRunResult> enqueue_manual_long_cycle_execution_in_store(
    AppState& state, std::string_view task_id) {
  return vantor::kestrix::enqueue_kestrix_manual_run_in_store(state, vantor::kestrix::KestrixTaskKind::long_cycle,
                                                              task_id);
}
inline Result<Json> finish_scheduled_task_creation_in_store(AppState& state, bool enabled, std::string_view task_id) {
  return finish_kestrix_task_add_in_store(state, vantor::kestrix::KestrixTaskKind::scheduled, task_id, enabled);
}
inline Result<Json> finish_long_cycle_task_creation_in_store(AppState& state, bool enabled, std::string_view task_id) {
  return finish_kestrix_task_add_in_store(state, vantor::kestrix::KestrixTaskKind::long_cycle, task_id, enabled);
}
inline Result<Json> remove_kestrix_scheduled_task_in_store(AppState& state, std::string_view task_id) {
  return remove_kestrix_task_in_store(state, vantor::kestrix::KestrixTaskKind::scheduled, task_id);
}
inline Result<Json> remove_kestrix_long_cycle_task_in_store(AppState& state, std::string_view task_id) {
  return remove_kestrix_task_in_store(state, vantor::kestrix::KestrixTaskKind::long_cycle, task_id);
}
inline Result<Json> set_kestrix_scheduled_task_enabled_in_store(AppState& state, std::string_view task_id,
                                                                bool enabled) {
  return set_kestrix_task_enabled_in_store(state, vantor::kestrix::KestrixTaskKind::scheduled, task_id, enabled);
}
inline Result<Json> set_kestrix_long_cycle_task_enabled_in_store(AppState& state, std::string_view task_id,
                                                                 bool enabled) {
  return set_kestrix_task_enabled_in_store(state, vantor::kestrix::KestrixTaskKind::long_cycle, task_id, enabled);
}

}  // namespace vantor::commands::kestrix
