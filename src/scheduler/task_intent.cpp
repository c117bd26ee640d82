#include "scheduler/task_intent.h"

#include "record_io/codec.h"

namespace vantor {

template <>
struct record_io::EnumNames<scheduler::task_policy::TaskPolicyDecisionKind> {
  static constexpr std::string_view name = "TaskPolicyDecisionKind";
  static constexpr std::array values{
      std::pair{scheduler::task_policy::TaskPolicyDecisionKind::allow, std::string_view("allow")},
      std::pair{scheduler::task_policy::TaskPolicyDecisionKind::require_confirm, std::string_view("require_confirm")},
      std::pair{scheduler::task_policy::TaskPolicyDecisionKind::reject, std::string_view("reject")}};
};

// Every key may be missing, also from the end of the positional form: missing texts are
// empty and missing optional values absent, which is what the default record holds.
VANTOR_RECORD_ALL_DEFAULTED(scheduler::task_policy::TaskIntentSchema, "TaskIntentSchema",
    defaulted("kind", &R::kind), defaulted("intent", &R::intent), defaulted("name", &R::name),
    optional("cron", &R::cron), optional("goal", &R::goal), defaulted("actionType", &R::action_type),
    defaulted("ownerScope", &R::owner_scope), optional("window", &R::window),
    optional("timezone", &R::timezone), optional("creatorMode", &R::creator_mode),
    optional("createdBy", &R::created_by), optional("riskRationale", &R::risk_rationale),
    optional("prompt", &R::prompt), optional("objective", &R::objective),
    optional("stepPrompt", &R::step_prompt), optional("mode", &R::mode),
    optional("intervalMinutes", &R::interval_minutes), optional("time", &R::time),
    optional("weekdays", &R::weekdays), optional("runAt", &R::run_at),
    optional("totalRounds", &R::total_rounds), optional("missedRunPolicy", &R::missed_run_policy),
    optional("metadata", &R::metadata));

VANTOR_RECORD_ALL_DEFAULTED(scheduler::task_policy::NormalizedTaskSpec, "NormalizedTaskSpec",
    defaulted("kind", &R::kind), defaulted("mode", &R::mode),
    optional("intervalMinutes", &R::interval_minutes), optional("time", &R::time),
    optional("weekdays", &R::weekdays), optional("runAt", &R::run_at),
    defaulted("nextDueAt", &R::next_due_at), defaulted("previewLabel", &R::preview_label),
    optional("frequencyMinutes", &R::frequency_minutes), defaulted("progressionKind", &R::progression_kind),
    optional("totalRounds", &R::total_rounds), defaulted("missedRunPolicy", &R::missed_run_policy));

VANTOR_RECORD_ALL_DEFAULTED(scheduler::task_policy::TaskConflictSummary, "TaskConflictSummary",
    defaulted("definitionId", &R::definition_id), defaulted("title", &R::title),
    optional("ownerScope", &R::owner_scope), optional("actionType", &R::action_type),
    defaulted("triggerKind", &R::trigger_kind), optional("nextDueAt", &R::next_due_at),
    defaulted("requiresConfirmation", &R::requires_confirmation),
    defaulted("lifecycleState", &R::lifecycle_state));

VANTOR_RECORD_ALL_DEFAULTED(scheduler::task_policy::TaskPreviewResult, "TaskPreviewResult",
    defaulted("decision", &R::decision), defaulted("policyDecision", &R::policy_decision),
    defaulted("previewToken", &R::preview_token), defaulted("previewRunAt", &R::preview_run_at),
    defaulted("policyWarnings", &R::policy_warnings), defaulted("rejectionReasons", &R::rejection_reasons),
    defaulted("conflictTasks", &R::conflict_tasks),
    defaulted("requiresConfirmation", &R::requires_confirmation),
    defaulted("definitionFingerprint", &R::definition_fingerprint),
    defaulted("policySignature", &R::policy_signature), defaulted("normalized", &R::normalized));

}  // namespace vantor

namespace vantor::scheduler::task_policy {

VANTOR_DEFINE_RECORD_IO(TaskIntentSchema)
VANTOR_DEFINE_RECORD_IO(NormalizedTaskSpec)
VANTOR_DEFINE_RECORD_IO(TaskConflictSummary)
VANTOR_DEFINE_RECORD_IO(TaskPreviewResult)

std::string_view policy_decision_text(TaskPolicyDecisionKind kind) { return record_io::enum_text(kind); }

Result<TaskIntentSchema> read_task_intent(Json value) {
  return record_io::from_value<TaskIntentSchema>(std::move(value));
}

Json to_value_json(const TaskIntentSchema& intent) { return record_io::to_value(intent); }
Json to_value_json(const NormalizedTaskSpec& task_shape) { return record_io::to_value(task_shape); }
Json to_value_json(const TaskConflictSummary& conflict) { return record_io::to_value(conflict); }
Json to_value_json(const TaskPreviewResult& result) { return record_io::to_value(result); }

namespace {

// Appends members to an object in ascending key order: each goes in at the end without
// a search.
class SortedMembers {
 public:
  explicit SortedMembers(Json& object) : members_(object.get_ref<Json::object_t&>()) {}
  void put(const char* key, Json value) { members_.emplace_hint(members_.end(), key, std::move(value)); }

 private:
  Json::object_t& members_;
};

Json moved_or_null(std::optional<std::string>& text) { return text ? Json(std::move(*text)) : Json(nullptr); }
Json number_or_null(const std::optional<std::int64_t>& number) { return number ? Json(*number) : Json(nullptr); }

Json moved_texts(std::vector<std::string>& texts) {
  Json array = Json::array();
  auto& elements = array.get_ref<Json::array_t&>();
  elements.reserve(texts.size());
  for (std::string& text : texts) elements.emplace_back(std::move(text));
  return array;
}

}  // namespace

// Member for member what the codec writes (keys sorted, absent values as null), with
// the texts moved in; the conflict summaries, rare, are written by the codec.
Json to_value_json(TaskPreviewResult&& result) {
  NormalizedTaskSpec& shape = result.normalized;
  Json normalized = Json::object();
  SortedMembers shape_members(normalized);
  shape_members.put("frequencyMinutes", number_or_null(shape.frequency_minutes));
  shape_members.put("intervalMinutes", number_or_null(shape.interval_minutes));
  shape_members.put("kind", std::move(shape.kind));
  shape_members.put("missedRunPolicy", std::move(shape.missed_run_policy));
  shape_members.put("mode", std::move(shape.mode));
  shape_members.put("nextDueAt", std::move(shape.next_due_at));
  shape_members.put("previewLabel", std::move(shape.preview_label));
  shape_members.put("progressionKind", std::move(shape.progression_kind));
  shape_members.put("runAt", moved_or_null(shape.run_at));
  shape_members.put("time", moved_or_null(shape.time));
  shape_members.put("totalRounds", number_or_null(shape.total_rounds));
  shape_members.put("weekdays", shape.weekdays ? Json(*shape.weekdays) : Json(nullptr));

  Json value = Json::object();
  SortedMembers members(value);
  members.put("conflictTasks", record_io::to_value(result.conflict_tasks));
  members.put("decision", std::move(result.decision));
  members.put("definitionFingerprint", std::move(result.definition_fingerprint));
  members.put("normalized", std::move(normalized));
  members.put("policyDecision", std::string(policy_decision_text(result.policy_decision)));
  members.put("policySignature", std::move(result.policy_signature));
  members.put("policyWarnings", moved_texts(result.policy_warnings));
  members.put("previewRunAt", std::move(result.preview_run_at));
  members.put("previewToken", std::move(result.preview_token));
  members.put("rejectionReasons", moved_texts(result.rejection_reasons));
  members.put("requiresConfirmation", result.requires_confirmation);
  return value;
}

}  // namespace vantor::scheduler::task_policy
