#include "kestrix/task_update.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "job_definitions/definition_sync.h"
#include "job_definitions/definition_value.h"
#include "kestrix/frame.h"
#include "scheduler/task_preview.h"
#include "store/app_store.h"

namespace vantor::kestrix::task_control {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixLongCycleTaskRecord;
using runtime_records::KestrixScheduledTaskRecord;
using scheduler::task_policy::NormalizedTaskSpec;
using scheduler::task_policy::TaskIntentSchema;
using scheduler::task_policy::TaskPolicyDecisionKind;
using scheduler::task_policy::TaskPreviewResult;

// File-local helpers under a name of their own: the files of this folder are compiled
// together in unity batches.
namespace task_update {
namespace {

constexpr const char* kDraftNotUpdatable = "草稿任务请重新 preview/create/confirm，不支持直接 update";
constexpr const char* kLongCycleSourceMissing = "长周期任务源记录不存在";
constexpr const char* kScheduledSourceMissing = "定时任务源记录不存在";
constexpr const char* kNoUpdatableSource = "当前任务定义没有可更新的 source";
constexpr const char* kRejectedWithoutReason = "更新后的任务被策略拒绝";

Result<SourceTaskIndex> find_source(const runtime_records::KestrixStateRecord& kestrix_state,
                                    const KestrixJobDefinitionRecord& definition) {
  const auto index_of = [&](const auto& tasks) -> std::optional<std::size_t> {
    for (std::size_t index = 0; index < tasks.size(); ++index) {
      if (definition.source_task_id == tasks[index].id) return index;
    }
    return std::nullopt;
  };
  if (definition.source_kind == "long_cycle") {
    auto found = index_of(kestrix_state.long_cycle_tasks);
    if (!found) return fail(kLongCycleSourceMissing);
    return SourceTaskIndex{.scheduled = std::nullopt, .long_cycle = found};
  }
  if (definition.source_kind == "scheduled") {
    auto found = index_of(kestrix_state.scheduled_tasks);
    if (!found) return fail(kScheduledSourceMissing);
    return SourceTaskIndex{.scheduled = found, .long_cycle = std::nullopt};
  }
  return fail(kNoUpdatableSource);
}

std::optional<std::string> payload_text(const Json& stored, const char* key) {
  const Json* member = json_member(&stored, key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<Json> payload_value(const Json& stored, const char* key) {
  const Json* member = json_member(&stored, key);
  if (!member) return std::nullopt;
  return *member;
}

// Sets the intent's fields from the patch, an object. A key that is missing or holds a
// value of the wrong kind leaves its field alone, so a patch can change a field but
// never clear it. The patch's own keys are walked, so a patch of two keys costs two
// look-ups rather than one for every key it might hold.
void apply_patch(TaskIntentSchema& intent, const Json& patch) {
  for (const auto& [key, value] : patch.get_ref<const Json::object_t&>()) {
    const auto text = [&](auto& field) {
      if (std::optional<std::string> given = payload_value_as_string(value)) field = std::move(*given);
    };
    if (key == "name") {
      text(intent.name);
    } else if (key == "cron") {
      text(intent.cron);
    } else if (key == "goal") {
      text(intent.goal);
    } else if (key == "prompt") {
      text(intent.prompt);
    } else if (key == "objective") {
      text(intent.objective);
    } else if (key == "stepPrompt") {
      text(intent.step_prompt);
    } else if (key == "actionType") {
      text(intent.action_type);
    } else if (key == "ownerScope") {
      text(intent.owner_scope);
    } else if (key == "mode") {
      text(intent.mode);
    } else if (key == "timezone") {
      text(intent.timezone);
    } else if (key == "time") {
      text(intent.time);
    } else if (key == "runAt") {
      text(intent.run_at);
    } else if (key == "missedRunPolicy") {
      text(intent.missed_run_policy);
    } else if (key == "riskRationale") {
      text(intent.risk_rationale);
    } else if (key == "intervalMinutes") {
      if (auto number = json_whole_i64(&value)) intent.interval_minutes = number;
    } else if (key == "totalRounds") {
      if (auto number = json_whole_i64(&value)) intent.total_rounds = number;
    } else if (key == "weekdays") {
      if (!value.is_array()) continue;
      std::vector<std::int64_t> weekdays;
      for (const Json& element : value) {
        if (auto day = json_whole_i64(&element)) weekdays.push_back(*day);
      }
      intent.weekdays = std::move(weekdays);
    } else if (key == "metadata") {
      intent.metadata = value;
    }
  }
}

std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(trim_text(*text));
}

void write_long_cycle_task(KestrixLongCycleTaskRecord& task, const TaskIntentSchema& intent,
                           const NormalizedTaskSpec& task_shape, const std::string& now) {
  task.name = intent.name;
  task.objective = intent.objective.value_or("");
  task.step_prompt = intent.step_prompt.value_or("");
  if (task_shape.interval_minutes) task.interval_minutes = *task_shape.interval_minutes;
  if (task_shape.total_rounds) task.total_rounds = *task_shape.total_rounds;
  task.next_run_at = task_shape.next_due_at;
  task.updated_at = now;
}

void write_scheduled_task(KestrixScheduledTaskRecord& task, const TaskIntentSchema& intent,
                          const NormalizedTaskSpec& task_shape, const std::string& now) {
  task.name = intent.name;
  task.prompt = intent.prompt ? *intent.prompt : intent.goal.value_or("");
  task.mode = task_shape.mode;
  task.interval_minutes = task_shape.interval_minutes;
  task.weekdays = task_shape.weekdays;
  task.time = trimmed_unless_blank(task_shape.time);
  task.run_at = trimmed_unless_blank(task_shape.run_at);
  task.next_run_at = task_shape.next_due_at;
  task.updated_at = now;
}

void stamp_definition(KestrixJobDefinitionRecord& definition, const TaskIntentSchema& intent,
                      const TaskPreviewResult& preview, std::string_view reason, const std::string& now) {
  job_definitions::clear_definition_cooldown(definition);
  definition.definition_fingerprint = preview.definition_fingerprint;
  definition.policy_signature = preview.policy_signature;
  definition.owner_scope = intent.owner_scope;
  definition.created_by = intent.created_by;
  definition.creator_mode = intent.creator_mode;
  definition.timezone = intent.timezone.value_or("local");
  definition.missed_run_policy = preview.normalized.missed_run_policy;
  definition.updated_at = now;
  if (!definition.payload.is_object()) return;
  Json& payload = definition.payload;
  write_intent_policy_fields(payload, intent, preview);
  job_definitions::set_text_member(payload, "lastUpdatedReason", reason);
}

KestrixJobDefinitionRecord* find_definition(store::AppStore& store, std::string_view id) {
  auto found = std::ranges::find_if(store.kestrix_job_definitions,
                                    [&](const KestrixJobDefinitionRecord& definition) { return definition.id == id; });
  return found == store.kestrix_job_definitions.end() ? nullptr : &*found;
}

TaskIntentSchema intent_at(const store::AppStore& store, const KestrixJobDefinitionRecord& definition,
                           const SourceTaskIndex& source);
void apply_update_at(store::AppStore& store, const KestrixJobDefinitionRecord& definition, const SourceTaskIndex& source,
                     const TaskIntentSchema& intent, const TaskPreviewResult& preview, std::string_view reason);

}  // namespace

Result<Json> update_task_in_store(store::AppStore& store, const std::string& definition_id, const Json& patch,
                                  std::string_view reason, scheduler::task_policy::CreatorTrust trust,
                                  SourceTaskIndex& written, const std::optional<std::string>& base_version) {
  const KestrixJobDefinitionRecord* stored = find_definition(store, definition_id);
  if (!stored) return fail("任务定义不存在");
  if (stored->requires_confirmation) return fail(kDraftNotUpdatable);
  // What the write-back needs of the definition as it was: the stored one moves and
  // changes under it. Everything else is read from the stored definition before that.
  KestrixJobDefinitionRecord definition;
  definition.id = stored->id;
  definition.source_kind = stored->source_kind;
  definition.source_task_id = stored->source_task_id;

  auto source = find_source(store.kestrix_state, *stored);
  if (!source) return fail(source.error());
  if (base_version) {
    const std::string& current = source->scheduled
                                     ? store.kestrix_state.scheduled_tasks[*source->scheduled].updated_at
                                     : store.kestrix_state.long_cycle_tasks[*source->long_cycle].updated_at;
    if (current != *base_version) return fail(std::string(kTaskChangedElsewhere));
  }
  std::optional<TaskIntentSchema> intent = intent_at(store, *stored, *source);
  if (!patch.is_object()) return fail("patch 必须是对象");
  apply_patch(*intent, patch);

  // The policy judges the task against the other definitions: were the task's own
  // definition among them, an enabled task would always count as its own active
  // duplicate and no update of it could pass. Leaving it out also ends its cooldown for
  // the policy, as the update ends it for the scheduler. The definition is moved to the
  // front of the list for the preview and back to its place after it, so the others are
  // read where they lie, in their order, without a copy (a task updated lately is near
  // the front already: the list is newest first).
  auto& definitions = store.kestrix_job_definitions;
  const auto own_index = stored - definitions.data();
  const auto own = definitions.begin() + own_index;
  std::rotate(definitions.begin(), own, own + 1);
  // Back to its place however the preview ends, a throw included.
  struct PutBack {
    std::vector<KestrixJobDefinitionRecord>& list;
    std::ptrdiff_t index;
    ~PutBack() { std::rotate(list.begin(), list.begin() + 1, list.begin() + index + 1); }
  };
  Result<TaskPreviewResult> preview = fail(std::string());
  {
    const PutBack put_back{definitions, own_index};
    preview = scheduler::task_policy::preview_task_intent(
        std::span<const KestrixJobDefinitionRecord>(definitions).subspan(1), *intent, policy_now_ms(), trust);
  }
  if (!preview) return fail(preview.error());
  if (preview->policy_decision == TaskPolicyDecisionKind::reject) {
    return fail(preview->rejection_reasons.empty() ? std::string(kRejectedWithoutReason)
                                                   : preview->rejection_reasons.front());
  }

  apply_update_at(store, definition, *source, *intent, *preview, reason);
  written = *source;

  const KestrixJobDefinitionRecord* updated = find_definition(store, definition_id);
  if (!updated) return fail("更新后任务定义不存在");
  // Built member by member at the end of a sorted object: the keys are given in their
  // order, so nothing is searched for and no pair is built to be taken apart.
  Json result = Json::object();
  auto& members = result.get_ref<Json::object_t&>();
  members.emplace_hint(members.end(), "definition", job_definitions::definition_value(*updated));
  members.emplace_hint(members.end(), "jobDefinitionId", updated->id);
  // The preview is not read again: its texts move into the answer.
  members.emplace_hint(members.end(), "preview", scheduler::task_policy::to_value_json(std::move(*preview)));
  return result;
}

}  // namespace task_update

namespace task_update {
namespace {

TaskIntentSchema intent_at(const store::AppStore& store, const KestrixJobDefinitionRecord& definition,
                           const SourceTaskIndex& source) {
  const Json& stored = definition.payload;

  TaskIntentSchema intent;
  intent.intent = definition.agent_intent_ref.value_or("");
  intent.owner_scope = definition.owner_scope.value_or("manual:kestrix");
  intent.risk_rationale = payload_text(stored, "riskRationale");
  intent.metadata = payload_value(stored, "metadata");
  intent.timezone = definition.timezone;
  intent.creator_mode = definition.creator_mode;
  intent.created_by = definition.created_by;
  intent.missed_run_policy = definition.missed_run_policy;
  if (source.scheduled) {
    const KestrixScheduledTaskRecord* task = &store.kestrix_state.scheduled_tasks[*source.scheduled];
    intent.kind = "scheduled";
    intent.name = task->name;
    intent.action_type = payload_text(stored, "actionType").value_or("kestrix_prompt");
    intent.goal = payload_text(stored, "goal");
    intent.prompt = task->prompt;
    intent.mode = task->mode;
    intent.time = task->time;
    intent.weekdays = task->weekdays;
    intent.run_at = task->run_at;
    intent.interval_minutes = task->interval_minutes;
  } else {
    const KestrixLongCycleTaskRecord& task = store.kestrix_state.long_cycle_tasks[*source.long_cycle];
    intent.kind = "long_cycle";
    intent.name = task.name;
    intent.action_type = payload_text(stored, "actionType").value_or("long_cycle");
    intent.interval_minutes = task.interval_minutes;
    intent.objective = task.objective;
    intent.step_prompt = task.step_prompt;
    intent.total_rounds = task.total_rounds;
  }
  return intent;
}

// `apply_intent_update` with the source task already found; only that task of the
// Kestrix state is written.
void apply_update_at(store::AppStore& store, const KestrixJobDefinitionRecord& definition, const SourceTaskIndex& source,
                     const TaskIntentSchema& intent, const TaskPreviewResult& preview, std::string_view reason) {
  const std::string now = now_iso();
  if (source.long_cycle) {
    write_long_cycle_task(store.kestrix_state.long_cycle_tasks[*source.long_cycle], intent, preview.normalized, now);
  } else {
    write_scheduled_task(store.kestrix_state.scheduled_tasks[*source.scheduled], intent, preview.normalized, now);
  }

  // Only the source task changed: its definition is synced on its own. The stamp sets
  // only fields the sync keeps from the earlier definition, so stamping first and
  // syncing once gives what syncing, stamping and syncing again gave; a definition
  // whose payload is not an object yet gets it from the sync first.
  const auto sync = [&] {
    job_definitions::sync_kestrix_job_definition_of_task(store, *definition.source_kind, *definition.source_task_id,
                                                   source.long_cycle ? source.long_cycle : source.scheduled);
  };
  KestrixJobDefinitionRecord* stored = find_definition(store, definition.id);
  if (stored != nullptr && stored->payload.is_object()) {
    stamp_definition(*stored, intent, preview, reason, now);
    sync();
    return;
  }
  sync();
  // A definition the sync dropped is reported by the caller's own look-up afterwards.
  if (KestrixJobDefinitionRecord* synced = find_definition(store, definition.id)) {
    stamp_definition(*synced, intent, preview, reason, now);
    sync();
  }
}

}  // namespace
}  // namespace task_update

Result<TaskIntentSchema> intent_from_definition(const store::AppStore& store, const KestrixJobDefinitionRecord& definition) {
  using namespace task_update;
  auto source = find_source(store.kestrix_state, definition);
  if (!source) return fail(source.error());
  return intent_at(store, definition, *source);
}

Result<void> apply_intent_update(store::AppStore& store, const KestrixJobDefinitionRecord& definition,
                                 const TaskIntentSchema& intent, const TaskPreviewResult& preview,
                                 std::string_view reason) {
  using namespace task_update;
  auto source = find_source(store.kestrix_state, definition);
  if (!source) return fail(source.error());
  apply_update_at(store, definition, *source, intent, preview, reason);
  return {};
}

}  // namespace vantor::kestrix::task_control
