#include "commands/kestrix/manual_runs.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/kestrix_task_control/confirm.h"
#include "commands/kestrix_task_control/saved_change.h"
#include "document_parse/record_fields.h"
#include "kestrix/run_now.h"

namespace vantor::commands::kestrix {

namespace manual_runs_impl {

using scheduler::task_policy::TaskIntentSchema;

std::optional<std::int64_t> form_whole_number(const Json& payload, std::string_view key) {
  auto value = payload_field(payload, key);
  return value ? document_parse::json_i64(*value) : std::nullopt;
}

std::string form_text_or(const Json& payload, std::string_view key, std::string_view fallback) {
  return payload_string(payload, key).value_or(std::string(fallback));
}

// Only the whole-number members of a "weekdays" array count; anything else is dropped.
std::optional<std::vector<std::int64_t>> form_weekdays(const Json& payload) {
  auto value = payload_field(payload, "weekdays");
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::int64_t> days;
  for (const Json& member : *value) {
    if (auto day = document_parse::json_i64(member)) days.push_back(*day);
  }
  return days;
}

}  // namespace manual_runs_impl

using namespace manual_runs_impl;

bool kestrix_task_form_enabled(const Json& payload) {
  auto value = payload_field(payload, "enabled");
  return !(value && value->is_boolean() && !value->get<bool>());
}

TaskIntentSchema kestrix_task_intent_from_form(vantor::kestrix::KestrixTaskKind kind, const Json& payload) {
  const bool scheduled = kind == vantor::kestrix::KestrixTaskKind::scheduled;
  TaskIntentSchema intent;
  intent.kind = scheduled ? "scheduled" : "long_cycle";
  intent.intent = "legacy-ui-direct";
  intent.name = form_text_or(payload, "name", scheduled ? "定时任务" : "长周期任务");
  intent.action_type = form_text_or(payload, "actionType", scheduled ? "kestrix_prompt" : "long_cycle");
  intent.owner_scope = form_text_or(payload, "ownerScope", "manual:kestrix");
  intent.timezone = form_text_or(payload, "timezone", "local");
  intent.creator_mode = "ui-manual";
  intent.created_by = "kestrix-panel";
  intent.risk_rationale = payload_string(payload, "riskRationale");
  intent.interval_minutes = form_whole_number(payload, "intervalMinutes");
  intent.missed_run_policy = payload_string(payload, "missedRunPolicy");
  intent.metadata = payload_field(payload, "metadata");
  if (scheduled) {
    intent.prompt = payload_string(payload, "prompt");
    intent.mode = payload_string(payload, "mode");
    intent.time = payload_string(payload, "time");
    intent.weekdays = form_weekdays(payload);
    intent.run_at = payload_string(payload, "runAt");
  } else {
    intent.objective = payload_string(payload, "objective");
    intent.step_prompt = payload_string(payload, "stepPrompt");
    intent.total_rounds = form_whole_number(payload, "totalRounds");
  }
  return intent;
}

namespace {

Result<Json> add_kestrix_task_steps(const state::AppHandle& app, AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                    const Json& payload, ChannelCaller caller) {
  const bool enabled = kestrix_task_form_enabled(payload);
  auto confirmed = kestrix_task_control::create_confirmed_task_from_intent(
      app, state, kestrix_task_intent_from_form(kind, payload), caller);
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
                                        vantor::kestrix::KestrixTaskKind kind, const Json& payload,
                                        ChannelCaller caller) {
  // The draft, its confirmation and the enabled switch are one change, saved once: a
  // refused save leaves no task the user was told was not added.
  auto task = kestrix_task_control::one_saved_kestrix_change(
      state, [&] { return add_kestrix_task_steps(app, state, kind, payload, caller); });
  if (!task) return fail(task.error());
  auto status = read_kestrix_runner_status(state);
  if (!status) return fail(status.error());
  state::emit_best_effort(app, "kestrix:runner-status", *status);
  return Json{{"success", true}, {"task", std::move(*task)}};
}

Result<Json> run_kestrix_task_now(const state::AppHandle& app, AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                  const Json& payload) {
  const std::string task_id = payload_string(payload, "taskId").value_or("");
  auto queued = vantor::kestrix::queue_kestrix_task_run_now(app, state, kind, task_id);
  if (!queued) return fail(queued.error());
  return Json{{"executionId", queued->execution_id},
              {"run", {{"queued", true}, {"sessionId", queued->session_id}}},
              {"sessionId", queued->session_id},
              {"success", true}};
}

}  // namespace vantor::commands::kestrix
