/*
 * Settles a pending task draft in one pass over the store. A refusal only marks the draft's review
 * dockets and erases the draft. A confirmation judges the stored intent afresh, appends an enabled
 * task to the scheduled or long-cycle list, lets the definition sync derive a job definition from
 * it, and copies the draft's approval data onto that definition. The order matters: the derived
 * definition exists only after the sync, and every failing return comes before the dockets are
 * marked and the draft erased.
 */
#include "kestrix/task_confirm.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "job_definitions/definition_sync.h"
#include "kestrix/docket_resolution.h"
#include "kestrix/frame.h"
#include "scheduler/task_preview.h"
#include "store/app_store.h"

namespace vantor::kestrix::task_control {
namespace {

namespace policy = scheduler::task_policy;
using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;

// Used when the normalized schedule names no interval or rounds: with both defaults a task runs 12
// rounds 720 minutes apart, which spans about six days.
constexpr std::int64_t kDefaultLongCycleIntervalMinutes = 720;
constexpr std::int64_t kDefaultLongCycleRounds = 12;

// Blank text counts as absent, so a schedule field holding only spaces is stored as no value
// rather than as an empty string.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(trim_text(*text));
}

// Erasing shifts the later definitions, so pointers and iterators into the list must not be used
// after this call.
void remove_draft(store::AppStore& store, std::string_view draft_id) {
  std::erase_if(store.kestrix_job_definitions,
                [&](const KestrixJobDefinitionRecord& definition) { return definition.id == draft_id; });
}

// The task policy looks only at the job definitions; copying those (without the draft,
// which must not count as a conflict of its own confirmation) is all the preview needs.
std::vector<KestrixJobDefinitionRecord> definitions_without(const store::AppStore& store, std::string_view draft_id) {
  std::vector<KestrixJobDefinitionRecord> others;
  others.reserve(store.kestrix_job_definitions.size());
  for (const auto& definition : store.kestrix_job_definitions) {
    if (definition.id != draft_id) others.push_back(definition);
  }
  return others;
}

// Texts come from the intent, while everything about timing comes from the normalized schedule the
// policy worked out, so the task runs as it was judged.
KestrixScheduledTaskRecord scheduled_task(const TaskIntentSchema& intent, const policy::NormalizedTaskSpec& schedule,
                                          const std::string& now) {
  KestrixScheduledTaskRecord task;
  task.id = make_id("scheduled");
  task.name = intent.name;
  task.enabled = true;
  task.mode = schedule.mode;
  // A blank prompt gives way to the goal here, and with neither the prompt is empty. A prompt that
  // is used is stored untrimmed.
  if (intent.prompt && !is_blank(*intent.prompt)) {
    task.prompt = *intent.prompt;
  } else {
    task.prompt = intent.goal.value_or("");
  }
  task.interval_minutes = schedule.interval_minutes;
  task.time = trimmed_or_absent(schedule.time);
  task.weekdays = schedule.weekdays;
  task.run_at = trimmed_or_absent(schedule.run_at);
  task.created_at = now;
  task.updated_at = now;
  task.next_run_at = schedule.next_due_at;
  return task;
}

// Unlike a scheduled task, this one needs definite numbers for interval and rounds, so the
// defaults fill in whatever the schedule leaves open.
KestrixLongCycleTaskRecord long_cycle_task(const TaskIntentSchema& intent, const policy::NormalizedTaskSpec& schedule,
                                           const std::string& now) {
  KestrixLongCycleTaskRecord task;
  task.id = make_id("long-cycle");
  task.name = intent.name;
  task.enabled = true;
  task.status = "running";
  task.objective = intent.objective.value_or("");
  task.step_prompt = intent.step_prompt.value_or("");
  task.interval_minutes = schedule.interval_minutes.value_or(kDefaultLongCycleIntervalMinutes);
  // At least one round is kept: an absent count gives 12, a count of 5 stays 5, and 0 or -3
  // becomes 1.
  task.total_rounds = std::max<std::int64_t>(schedule.total_rounds.value_or(kDefaultLongCycleRounds), 1);
  task.completed_rounds = 0;
  task.created_at = now;
  task.updated_at = now;
  task.next_run_at = schedule.next_due_at;
  return task;
}

// The definition the sync derived for the new task takes over what the draft was
// approved with.
void stamp_confirmed_definition(KestrixJobDefinitionRecord& definition, const KestrixJobDefinitionRecord& draft,
                                const TaskIntentSchema& intent, const policy::TaskPreviewResult& preview,
                                const std::string& now) {
  // The identity and policy fields come from the draft, not from the new preview, so the
  // definition carries the values that were approved.
  definition.definition_fingerprint = draft.definition_fingerprint;
  definition.task_contract_version = draft.task_contract_version;
  definition.agent_intent_ref = draft.agent_intent_ref;
  definition.policy_signature = draft.policy_signature;
  definition.owner_scope = draft.owner_scope;
  definition.created_by = draft.created_by;
  definition.creator_mode = draft.creator_mode;
  definition.draft_id = draft.draft_id;
  definition.timezone = draft.timezone;
  definition.missed_run_policy = draft.missed_run_policy;
  // Clearing this flag ends the draft state: decide_task_draft_in_store finds only definitions
  // that still have it set.
  definition.requires_confirmation = false;
  definition.updated_at = now;

  // Writing a member by key into an array or a text would throw, so any payload that is not an
  // object is replaced by an empty one first.
  if (!definition.payload.is_object()) definition.payload = Json::object();
  Json& payload = definition.payload;
  write_intent_policy_fields(payload, intent, preview);
  payload["ownerScope"] = intent.owner_scope;
  payload["taskContractVersion"] = "task-contract/v1";
  // Keeps the way back to the draft, whose own record is erased at the end; the record's id stands
  // in when it has no separate draft id.
  payload["draftId"] = draft.draft_id.value_or(draft.id);
}

// `draft` must be a copy held outside the store, because the sync and the removal below both work
// on the list it came from.
Result<Json> confirm_draft(store::AppStore& store, std::string_view draft_id, const KestrixJobDefinitionRecord& draft) {
  const Json* stored_intent = json_member(&draft.payload, "intent");
  if (!stored_intent) return fail("任务草稿缺少 intent");
  // The draft holds the intent as its creation wrote it, in the record's own keys.
  auto read = policy::read_task_intent(*stored_intent);
  if (!read) return fail("invalid task intent: " + read.error().message());
  auto intent = complete_task_intent(std::move(*read));
  if (!intent) return fail(intent.error());

  // A draft exists only once its intent passed the policy at creation, where the
  // intent's own exemptions counted only for the front end; the stored intent cannot be
  // edited since. So the confirmation believes them, whoever decides the draft.
  const auto others = definitions_without(store, draft_id);
  auto preview = policy::preview_task_intent(others, *intent, policy_now_ms(), policy::CreatorTrust::front_end);
  if (!preview) return fail(preview.error());
  // The decision is made anew, so a draft that passed at creation can still be turned down here,
  // for instance over a definition added since. The first reason is answered, or a general text
  // when there is none.
  if (preview->policy_decision == policy::TaskPolicyDecisionKind::reject) {
    return fail(preview->rejection_reasons.empty() ? std::string("任务策略拒绝确认")
                                                   : preview->rejection_reasons.front());
  }

  // One timestamp serves the task and its definition, so their creation and update times agree.
  const std::string now = now_iso();
  const bool long_cycle = preview->normalized.kind == "long_cycle";
  std::string task_id;
  if (long_cycle) {
    store.kestrix_state.long_cycle_tasks.push_back(long_cycle_task(*intent, preview->normalized, now));
    // The id is read back from the stored task, since it is the key by which the derived
    // definition is found after the sync.
    task_id = store.kestrix_state.long_cycle_tasks.back().id;
  } else {
    store.kestrix_state.scheduled_tasks.push_back(scheduled_task(*intent, preview->normalized, now));
    task_id = store.kestrix_state.scheduled_tasks.back().id;
  }
  job_definitions::sync_kestrix_job_definitions(store);

  const std::string source_kind = long_cycle ? "long_cycle" : "scheduled";
  // Both fields are compared, because the id alone does not say which of the two task lists it
  // belongs to.
  auto derived = std::ranges::find_if(store.kestrix_job_definitions, [&](const KestrixJobDefinitionRecord& d) {
    return d.source_kind == source_kind && d.source_task_id == task_id;
  });
  if (derived == store.kestrix_job_definitions.end()) {
    // Take the task back out so that a failed confirmation leaves no task behind.
    if (long_cycle) {
      // Popping the last element relies on the new task still being at the end of its list after
      // the sync.
      store.kestrix_state.long_cycle_tasks.pop_back();
    } else {
      store.kestrix_state.scheduled_tasks.pop_back();
    }
    // Syncing again brings the definitions back in line with the task list that no longer holds
    // the new task.
    job_definitions::sync_kestrix_job_definitions(store);
    return fail("新建任务定义同步失败");
  }
  stamp_confirmed_definition(*derived, draft, *intent, *preview, now);
  // The answer's values are taken after the stamp, so they show it, and before the draft is
  // erased, which would leave `derived` invalid.
  Json definition = write_record_value(*derived);
  std::string definition_id = derived->id;

  mark_review_dockets_for_draft(store.review_dockets, draft_id, "approved");
  remove_draft(store, draft_id);
  return Json{{"confirmed", true},
              {"definition", std::move(definition)},
              {"draftId", draft_id},
              {"jobDefinitionId", std::move(definition_id)}};
}

}  // namespace

Result<Json> decide_task_draft_in_store(store::AppStore& store, std::string_view draft_id, bool confirm) {
  auto found = std::ranges::find_if(store.kestrix_job_definitions, [&](const KestrixJobDefinitionRecord& d) {
    return d.id == draft_id && d.requires_confirmation;
  });
  if (found == store.kestrix_job_definitions.end()) return fail("任务草稿不存在");
  // Copied because the steps that follow change the list `found` points into.
  const KestrixJobDefinitionRecord draft = *found;

  if (confirm) return confirm_draft(store, draft_id, draft);

  // A refusal never reads the intent, so a draft whose intent no longer parses can
  // always be discarded.
  mark_review_dockets_for_draft(store.review_dockets, draft_id, "rejected");
  remove_draft(store, draft_id);
  return Json{{"cancelled", true}, {"confirmed", false}, {"draftId", draft_id}};
}

}  // namespace vantor::kestrix::task_control
