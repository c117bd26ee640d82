#include "commands/kestrix/manual_runs.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/kestrix_task_control/confirm.h"
#include "commands/kestrix_task_control/saved_change.h"
#include "kestrix/run_now.h"
#include "record_io/request.h"

namespace vantor::commands::kestrix {
namespace {

std::optional<std::string> trimmed(std::optional<std::string> text) {
  return normalize_optional_string(std::move(text));
}

std::string text_or(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? *text : std::string(fallback);
}

}  // namespace
}  // namespace vantor::commands::kestrix

namespace vantor {

VANTOR_RECORD(commands::kestrix::KestrixTaskForm, "KestrixTaskForm",
    optional("name", &R::name), optional("actionType", &R::action_type),
    optional("ownerScope", &R::owner_scope), optional("timezone", &R::timezone),
    optional("riskRationale", &R::risk_rationale), optional("intervalMinutes", &R::interval_minutes),
    optional("missedRunPolicy", &R::missed_run_policy), optional("metadata", &R::metadata),
    optional("enabled", &R::enabled), optional("prompt", &R::prompt), optional("mode", &R::mode),
    optional("time", &R::time), optional("weekdays", &R::weekdays), optional("runAt", &R::run_at),
    optional("objective", &R::objective), optional("stepPrompt", &R::step_prompt),
    optional("totalRounds", &R::total_rounds));

}  // namespace vantor

namespace vantor::commands::kestrix {

using scheduler::task_policy::TaskIntentSchema;

Result<KestrixTaskForm> read_kestrix_task_form(const Json& payload) {
  auto form = record_io::read_request<KestrixTaskForm>(payload);
  if (!form) return fail(std::move(form.error()));
  for (std::optional<std::string>* text :
       {&form->name, &form->action_type, &form->owner_scope, &form->timezone, &form->risk_rationale,
        &form->missed_run_policy, &form->prompt, &form->mode, &form->time, &form->run_at, &form->objective,
        &form->step_prompt}) {
    *text = trimmed(std::move(*text));
  }
  return form;
}

bool kestrix_task_form_enabled(const KestrixTaskForm& form) { return form.enabled.value_or(true); }

TaskIntentSchema kestrix_task_intent_from_form(vantor::kestrix::KestrixTaskKind kind, const KestrixTaskForm& form) {
  const bool scheduled = kind == vantor::kestrix::KestrixTaskKind::scheduled;
  TaskIntentSchema intent;
  intent.kind = scheduled ? "scheduled" : "long_cycle";
  intent.intent = "legacy-ui-direct";
  intent.name = text_or(form.name, scheduled ? "定时任务" : "长周期任务");
  intent.action_type = text_or(form.action_type, scheduled ? "kestrix_prompt" : "long_cycle");
  intent.owner_scope = text_or(form.owner_scope, "manual:kestrix");
  intent.timezone = text_or(form.timezone, "local");
  intent.creator_mode = "ui-manual";
  intent.created_by = "kestrix-panel";
  intent.risk_rationale = form.risk_rationale;
  intent.interval_minutes = form.interval_minutes;
  intent.missed_run_policy = form.missed_run_policy;
  intent.metadata = form.metadata;
  if (scheduled) {
    intent.prompt = form.prompt;
    intent.mode = form.mode;
    intent.time = form.time;
    intent.weekdays = form.weekdays;
    intent.run_at = form.run_at;
  } else {
    intent.objective = form.objective;
    intent.step_prompt = form.step_prompt;
    intent.total_rounds = form.total_rounds;
  }
  return intent;
}

namespace {

Result<Json> add_kestrix_task_steps(const state::AppHandle& app, AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                    const KestrixTaskForm& form, ChannelCaller caller) {
  const bool enabled = kestrix_task_form_enabled(form);
  auto confirmed = kestrix_task_control::create_confirmed_task_from_intent(
      app, state, kestrix_task_intent_from_form(kind, form), caller);
  if (!confirmed) return fail(confirmed.error());

  const Json* definition = confirmed->is_object() && confirmed->contains("definition") ? &(*confirmed)["definition"]
                                                                                      : nullptr;
  if (!definition || !definition->is_object() || !definition->contains("sourceTaskId") ||
      !(*definition)["sourceTaskId"].is_string()) {
    return fail(kCreatedTaskWithoutSourceTaskId);
  }
  const std::string task_id = (*definition)["sourceTaskId"].get<std::string>();

  auto task = kind == vantor::kestrix::KestrixTaskKind::scheduled
                  ? finish_scheduled_task_creation_in_store(state, enabled, task_id)
                  : finish_long_cycle_task_creation_in_store(state, enabled, task_id);
  return task;
}

}  // namespace

Result<Json> add_kestrix_task_from_form(const state::AppHandle& app, AppState& state,
                                        vantor::kestrix::KestrixTaskKind kind, const KestrixTaskForm& form,
                                        ChannelCaller caller) {
  // The draft, its confirmation and the enabled switch are one change, saved once: a
  // refused save leaves no task the user was told was not added.
  auto task = kestrix_task_control::one_saved_kestrix_change(
      state, [&] { return add_kestrix_task_steps(app, state, kind, form, caller); });
  if (!task) return fail(task.error());
  auto status = workspace::loaders::read_kestrix_runner_status(state);
  if (!status) return fail(status.error());
  state::emit_best_effort(app, "kestrix:runner-status", *status);
  return Json{{"success", true}, {"task", std::move(*task)}};
}

Result<Json> run_kestrix_task_now(const state::AppHandle& app, AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                  const std::string& task_id) {
  auto queued = vantor::kestrix::queue_kestrix_task_run_now(app, state, kind, task_id);
  if (!queued) return fail(queued.error());
  return Json{{"executionId", queued->execution_id},
              {"run", {{"queued", true}, {"sessionId", queued->session_id}}},
              {"sessionId", queued->session_id},
              {"success", true}};
}

}  // namespace vantor::commands::kestrix
