/*
 * Prepares task intents and the payloads and events around them. complete_task_intent fills in
 * defaults and refuses an intent that lacks its required texts, and write_intent_policy_fields
 * copies an intent's fields into a payload together with the outcome of a policy preview. The
 * remaining functions are small adapters for JSON values, the clock, checkpoint events and outcome
 * ids.
 */
#include "kestrix/frame.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "job_definitions/definition_value.h"

namespace vantor::kestrix::task_control {
namespace {

bool blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

}  // namespace

// The kind is settled first, because the other defaults and the required texts depend on it.
Result<TaskIntentSchema> complete_task_intent(TaskIntentSchema intent) {
  if (is_blank(intent.kind)) {
    // Presence decides, not content: an objective of "" with no kind selects long_cycle and is
    // then refused below as blank.
    intent.kind = intent.objective || intent.step_prompt ? "long_cycle" : "scheduled";
  }
  // A kind other than long_cycle is kept as given and follows the scheduled rules.
  const bool long_cycle = intent.kind == "long_cycle";
  if (is_blank(intent.name)) intent.name = long_cycle ? "长周期任务" : "定时任务";
  if (is_blank(intent.owner_scope)) intent.owner_scope = "manual:kestrix";
  if (is_blank(intent.action_type)) intent.action_type = long_cycle ? "long_cycle" : "kestrix_prompt";

  if (long_cycle) {
    if (blank(intent.objective)) return fail("long_cycle 需要 objective");
    if (blank(intent.step_prompt)) return fail("long_cycle 需要 stepPrompt");
  } else if (blank(intent.prompt) && blank(intent.goal)) {
    return fail("scheduled 任务至少需要 prompt 或 goal");
  }
  return intent;
}

// An empty text that is present stays "" and does not become null.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The decision and warnings come from the preview, the other fields from the intent. Absent
// metadata is handed on as JSON null.
void write_intent_policy_fields(Json& payload, const TaskIntentSchema& intent,
                                const scheduler::task_policy::TaskPreviewResult& preview) {
  job_definitions::set_text_member(payload, "actionType", intent.action_type);
  job_definitions::set_optional_text_member(payload, "goal", intent.goal);
  job_definitions::set_optional_text_member(payload, "objective", intent.objective);
  job_definitions::set_optional_text_member(payload, "stepPrompt", intent.step_prompt);
  job_definitions::set_optional_text_member(payload, "riskRationale", intent.risk_rationale);
  job_definitions::set_member(payload, "metadata", intent.metadata.value_or(Json(nullptr)));
  job_definitions::set_text_member(payload, "policyDecision",
                             scheduler::task_policy::policy_decision_text(preview.policy_decision));
  job_definitions::set_member(payload, "policyWarnings", preview.policy_warnings);
}

std::int64_t policy_now_ms() { return now_ms(); }

void emit_task_checkpoint(const state::AppHandle& app, std::optional<std::string_view> task_id,
                          std::string_view checkpoint_type, std::string_view summary, Json payload) {
  events::emit_runtime_task_checkpoint_saved(app, task_id, std::nullopt, checkpoint_type, summary,
                                             std::move(payload));
}

// The first key holding a string wins, so {"jobDefinitionId": null, "draftId": "d1"} gives "d1".
// An empty string also counts as found.
std::optional<std::string> outcome_task_id(const Json& outcome) {
  for (const char* key : {"jobDefinitionId", "draftId"}) {
    const Json* value = json_member(&outcome, key);
    if (value && value->is_string()) return value->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace vantor::kestrix::task_control
