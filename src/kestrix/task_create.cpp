/*
 * Turns a previewed task intent into a stored draft that waits for a decision. The intent is
 * previewed again and the caller's token compared with the fresh one, so a draft is made only from
 * what the caller has seen. A pending draft with the same owner scope and fingerprint is answered
 * in place of a second one. Otherwise the draft is added to the job definitions, disabled and
 * flagged for confirmation, and a review docket is raised unless the trusted task UI will confirm
 * it itself.
 */
#include "kestrix/task_create.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "kestrix/frame.h"
#include "runtime/collab_runtime.h"
#include "scheduler/task_preview.h"
#include "store/app_store.h"

namespace vantor::kestrix::task_control {
namespace {

namespace policy = scheduler::task_policy;
using runtime_records::KestrixJobDefinitionRecord;

// Written both to the draft's field and to its payload. The confirmation writes the same text into
// the payload of the final definition from a literal of its own, so a change here has to be made
// there too.
constexpr const char* kTaskContractVersion = "task-contract/v1";

// Of these members the confirmation reads only `intent`, from which it rebuilds the task; the
// others record what the preview said when the draft was made.
Json draft_payload(const TaskIntentSchema& intent, const policy::TaskPreviewResult& preview) {
  Json conflicts = Json::array();
  for (const auto& conflict : preview.conflict_tasks) conflicts.push_back(policy::to_value_json(conflict));
  return Json{{"actionType", intent.action_type},
              {"conflictTasks", std::move(conflicts)},
              {"draftStatus", "pending"},
              {"intent", policy::to_value_json(intent)},
              {"normalized", policy::to_value_json(preview.normalized)},
              {"policyDecision", std::string(policy::policy_decision_text(preview.policy_decision))},
              {"policyWarnings", preview.policy_warnings},
              {"previewRunAt", preview.preview_run_at},
              {"rejectionReasons", preview.rejection_reasons},
              {"taskContractVersion", kTaskContractVersion}};
}

// The schedule and policy fields come from the preview, the ownership fields from the intent. Most
// of them are copied onto the confirmed definition later, so a default chosen here lives on after
// the draft.
KestrixJobDefinitionRecord draft_definition(const TaskIntentSchema& intent, const policy::TaskPreviewResult& preview) {
  const std::string now = now_iso();
  KestrixJobDefinitionRecord draft;
  draft.id = make_id("taskdraft");
  // The `_draft` ending keeps the kind apart from that of a real task. Every normalized kind other
  // than `long_cycle` is treated as scheduled.
  draft.kind = preview.normalized.kind == "long_cycle" ? "long_cycle_draft" : "scheduled_draft";
  draft.title = intent.name;
  // Stays off until decided: the confirmation does not switch the draft on but creates a separate,
  // enabled task.
  draft.enabled = false;
  draft.owner_context_id = intent.owner_scope;
  draft.runtime_mode = "kestrix";
  draft.trigger_kind = preview.normalized.mode;
  draft.progression_kind = preview.normalized.progression_kind;
  draft.payload = draft_payload(intent, preview);
  draft.next_due_at = preview.preview_run_at;
  draft.definition_fingerprint = preview.definition_fingerprint;
  draft.task_contract_version = kTaskContractVersion;
  draft.agent_intent_ref = intent.intent;
  draft.policy_signature = preview.policy_signature;
  draft.owner_scope = intent.owner_scope;
  draft.created_by = intent.created_by.value_or("task-control");
  draft.creator_mode = intent.creator_mode.value_or("kestrix");
  // This flag is what makes the record a draft: deciding looks for it, a direct update refuses it,
  // and the search for a pending duplicate requires it.
  draft.requires_confirmation = true;
  // Points to itself for now. The confirmed definition has an id of its own and takes this value
  // over, which keeps it traceable to the draft.
  draft.draft_id = draft.id;
  draft.timezone = intent.timezone.value_or("local");
  draft.missed_run_policy = preview.normalized.missed_run_policy;
  draft.created_at = now;
  draft.updated_at = now;
  return draft;
}

// Builds the text a reviewer reads: five fixed lines, then one line for each optional part that
// has content. A plain intent without prompt, goal, objective, warnings or conflicts gives just
// the five.
std::string docket_body(const TaskIntentSchema& intent, const policy::TaskPreviewResult& preview) {
  std::vector<std::string> lines = {
      "名称：" + intent.name,
      "类型：" + preview.normalized.kind,
      "调度：" + preview.normalized.preview_label,
      "动作：" + intent.action_type,
      "Owner：" + intent.owner_scope,
  };
  // The prompt is chosen whenever it is given, even blank; then nothing is shown.
  const std::optional<std::string>& shown = intent.prompt ? intent.prompt : intent.goal;
  if (shown && !is_blank(*shown)) lines.push_back("提示词：" + *shown);
  if (intent.objective && !is_blank(*intent.objective)) lines.push_back("目标：" + *intent.objective);
  if (!preview.policy_warnings.empty()) {
    lines.push_back("策略提醒：" + fmt::format("{}", fmt::join(preview.policy_warnings, "；")));
  }
  if (!preview.conflict_tasks.empty()) {
    lines.push_back(fmt::format("相似任务：{} 个", preview.conflict_tasks.size()));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

Json docket_request(const TaskIntentSchema& intent, const policy::TaskPreviewResult& preview,
                    const std::string& draft_id) {
  // Each conflicting task becomes one piece of evidence; without conflicts the list is empty
  // rather than missing.
  Json evidence = Json::array();
  for (const auto& conflict : preview.conflict_tasks) {
    evidence.push_back(Json{{"kind", "conflict_task"},
                            {"definitionId", conflict.definition_id},
                            {"title", conflict.title},
                            {"lifecycleState", conflict.lifecycle_state}});
  }
  const bool long_cycle = preview.normalized.kind == "long_cycle";
  // Priority and risk are set independently: priority is high when the policy demands
  // confirmation, risk is medium when it gave warnings. A demand without warnings therefore yields
  // high priority with normal risk.
  return Json{
      {"sourceKind", kDraftSourceKind},
      {"sourceId", draft_id},
      {"title", intent.name},
      {"summary", fmt::format("Kestrix 请求创建 {}。", long_cycle ? "长周期任务" : "定时任务")},
      {"body", docket_body(intent, preview)},
      {"decisionType", "kestrix_task_confirm"},
      {"priority", preview.policy_decision == policy::TaskPolicyDecisionKind::require_confirm ? "high" : "normal"},
      {"riskLevel", preview.policy_warnings.empty() ? "normal" : "medium"},
      {"evidenceRefs", std::move(evidence)},
      {"proposedAction", Json{{"kind", kDraftSourceKind},
                              {"draftId", draft_id},
                              {"onDecisionConfirm", Json{{"approved", true}, {"rejected", false}}}}},
      {"createdByAgentId", text_or_null(intent.created_by)},
  };
}

// The task UI confirms its own drafts in place, so it needs no docket; an intent may
// only claim to come from there when the front end sent it.
bool skips_docket(const TaskIntentSchema& intent, policy::CreatorTrust trust) {
  if (trust != policy::CreatorTrust::front_end) return false;
  // Either mark is enough. An absent optional compares unequal to a text, so an intent naming
  // neither creator still gets a docket.
  return intent.creator_mode == "ui-manual" || intent.created_by == "kestrix-task-center";
}

}  // namespace

Result<Json> create_draft_in_store(store::AppStore& store, const TaskIntentSchema& intent, const std::string& token,
                                   policy::CreatorTrust trust, std::int64_t preview_now_ms) {
  auto preview = policy::preview_task_intent(store, intent, preview_now_ms, trust);
  if (!preview) return fail(preview.error());
  // Checked before the policy's decision, so an outdated token is reported as such even if the
  // fresh preview would also reject the intent.
  if (token != preview->preview_token) return fail("previewToken 已过期或与当前 intent 不匹配");
  if (preview->policy_decision == policy::TaskPolicyDecisionKind::reject) {
    return fail(preview->rejection_reasons.empty() ? std::string("任务策略拒绝创建") : preview->rejection_reasons.front());
  }

  // Runs before anything is written, so repeating a request changes nothing. All three conditions
  // must hold: the same fingerprint under another owner scope, or on a task already confirmed,
  // does not count. The first match is answered, without a `reviewDocketId`.
  for (const auto& definition : store.kestrix_job_definitions) {
    if (definition.requires_confirmation && definition.owner_scope == intent.owner_scope &&
        definition.definition_fingerprint == preview->definition_fingerprint) {
      return Json{{"created", false},
                  {"definition", write_record_value(definition)},
                  {"draftId", definition.id},
                  {"preview", policy::to_value_json(*preview)}};
    }
  }

  KestrixJobDefinitionRecord draft = draft_definition(intent, *preview);
  // The id and the JSON form are taken first, because the record is moved into the store next and
  // must not be read afterwards.
  const std::string draft_id = draft.id;
  Json definition_json = write_record_value(draft);
  store.kestrix_job_definitions.push_back(std::move(draft));

  // Stays null when no docket is needed, and is answered as null then.
  Json docket_id = nullptr;
  if (!skips_docket(intent, trust)) {
    // A pending docket already naming this draft is reused, so the draft does not get a second
    // one.
    for (const auto& docket : store.review_dockets) {
      if (docket.source_kind == kDraftSourceKind && docket.source_id == draft_id && docket.status == "pending") {
        docket_id = docket.id;
        break;
      }
    }
    if (docket_id.is_null()) {
      // The request is built as JSON and passed through the docket reader, whose error text is
      // answered if it refuses the request.
      auto request = runtime::collab_runtime::read_review_docket_request(docket_request(intent, *preview, draft_id));
      if (!request) return fail(request.error());
      auto docket = runtime::collab_runtime::create_review_docket(store, *request);
      if (!docket) return fail(docket.error());
      docket_id = docket->id;
    }
  }
  return Json{{"created", true},
              {"definition", std::move(definition_json)},
              {"draftId", draft_id},
              {"preview", policy::to_value_json(*preview)},
              {"reviewDocketId", std::move(docket_id)}};
}

}  // namespace vantor::kestrix::task_control
