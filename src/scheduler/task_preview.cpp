#include "scheduler/task_preview.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "job_definitions/task_policy.h"
#include "scheduler/schedule.h"

namespace vantor::scheduler::task_policy {
namespace preview_steps {

using runtime_records::KestrixJobDefinitionRecord;

// With this many drafts waiting in one owner scope, the next intent there is refused.
constexpr std::size_t kPendingConfirmationThreshold = 2;
constexpr std::int64_t kMinimumFrequencyMinutes = 5;
constexpr std::int64_t kDefaultLongCycleRounds = 12;
constexpr std::int64_t kDailyFrequencyMinutes = 1440;
constexpr std::int64_t kWeeklyFrequencyMinutes = 10080;
constexpr std::int64_t kDefaultCooldownFailures = 3;
constexpr std::string_view kDefaultCooldownReason = "连续失败进入冷却";
// The scope of definitions written before owner scopes existed.
constexpr std::string_view kLegacyScope = "legacy:kestrix";

constexpr std::array<std::string_view, 5> kHighRiskActions = {"delete", "external_send", "media_publish",
                                                              "publish", "write_file"};

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string clock_text(std::uint32_t hour, std::uint32_t minute) { return fmt::format("{:02}:{:02}", hour, minute); }

std::string day_list_text(const std::vector<std::int64_t>& days) {
  std::string text = "[";
  for (std::size_t index = 0; index < days.size(); ++index) {
    if (index > 0) text += ", ";
    text += std::to_string(days[index]);
  }
  return text + "]";
}

// A kind other than "long_cycle" is not refused: it is a scheduled task.
std::string normalized_kind(const TaskIntentSchema& intent) {
  if (ascii_lower(trim_text(intent.kind)) == "long_cycle") return "long_cycle";
  if (equals_ignore_ascii_case(trim_text(intent.action_type), "long_cycle")) return "long_cycle";
  return "scheduled";
}

ScheduleFields schedule_fields(const TaskIntentSchema& intent) {
  return ScheduleFields{.cron = intent.cron,
                        .run_at = intent.run_at,
                        .mode = intent.mode,
                        .time = intent.time,
                        .weekdays = intent.weekdays,
                        .interval_minutes = intent.interval_minutes};
}

// The preview shows the user a time the clocks skip as an error, so the user can pick
// another; it never moves the task to a neighbouring time.
Result<NormalizedTaskSpec> normalize_task_schedule(const ParsedSchedule& schedule, const std::string& kind,
                                           const TaskIntentSchema& intent, std::int64_t now_ms) {
  NormalizedTaskSpec task_shape;
  task_shape.kind = kind;
  task_shape.missed_run_policy = normalize_missed_run_policy(intent.missed_run_policy);
  task_shape.progression_kind = "single_run";

  if (const auto* interval = std::get_if<ParsedSchedule::Interval>(&schedule.value)) {
    auto next = compute_next_due_at(schedule, now_ms, LocalTimeGap::fail);
    if (!next) return fail(next.error());
    task_shape.mode = "interval";
    task_shape.interval_minutes = interval->minutes;
    task_shape.next_due_at = std::to_string(*next);
    task_shape.preview_label = fmt::format("每 {} 分钟", interval->minutes);
    task_shape.frequency_minutes = interval->minutes;
    if (kind == "long_cycle") {
      task_shape.progression_kind = "multi_round";
      task_shape.total_rounds = std::max<std::int64_t>(intent.total_rounds.value_or(kDefaultLongCycleRounds), 1);
    }
  } else if (const auto* daily = std::get_if<ParsedSchedule::Daily>(&schedule.value)) {
    auto next = next_daily_timestamp_in_timezone(daily->hour, daily->minute, now_ms, intent.timezone,
                                                 LocalTimeGap::fail);
    if (!next) return fail(next.error());
    task_shape.mode = "daily";
    task_shape.time = clock_text(daily->hour, daily->minute);
    task_shape.next_due_at = std::to_string(*next);
    task_shape.preview_label = fmt::format("每天 {}", *task_shape.time);
    task_shape.frequency_minutes = kDailyFrequencyMinutes;
  } else if (const auto* weekly = std::get_if<ParsedSchedule::Weekly>(&schedule.value)) {
    auto next = next_weekly_timestamp_in_timezone(weekly->hour, weekly->minute, weekly->weekdays, now_ms,
                                                  intent.timezone, LocalTimeGap::fail);
    if (!next) return fail(next.error());
    task_shape.mode = "weekly";
    task_shape.time = clock_text(weekly->hour, weekly->minute);
    task_shape.weekdays = weekly->weekdays.day_numbers();
    task_shape.next_due_at = std::to_string(*next);
    task_shape.preview_label = fmt::format("每周 {} {}", day_list_text(*task_shape.weekdays), *task_shape.time);
    task_shape.frequency_minutes = kWeeklyFrequencyMinutes;
  } else {
    const auto& once = std::get<ParsedSchedule::Once>(schedule.value);
    task_shape.mode = "once";
    task_shape.run_at = std::to_string(once.run_at);
    task_shape.next_due_at = *task_shape.run_at;
    task_shape.preview_label = "单次执行";
  }
  return task_shape;
}

// The token that ties a creation to the preview the user saw.
std::string preview_token(std::string_view fingerprint, std::string_view run_at, std::string_view signature) {
  return job_definitions::task_policy::hash_text(fmt::format("{}:{}:{}", fingerprint, run_at, signature));
}

Json definition_payload(const TaskIntentSchema& intent, const NormalizedTaskSpec& task_shape) {
  return Json{{"actionType", intent.action_type},
              {"goal", optional_json(intent.goal)},
              {"prompt", optional_json(intent.prompt)},
              {"objective", optional_json(intent.objective)},
              {"stepPrompt", optional_json(intent.step_prompt)},
              {"intervalMinutes", optional_json(task_shape.interval_minutes)},
              {"time", optional_json(task_shape.time)},
              {"weekdays", optional_json(task_shape.weekdays)},
              {"runAt", optional_json(task_shape.run_at)},
              {"totalRounds", optional_json(task_shape.total_rounds)}};
}

// Definitions without an owner scope of their own fall back to their owner context,
// then to the legacy scope.
std::string_view definition_scope(const KestrixJobDefinitionRecord& definition) {
  if (definition.owner_scope) return *definition.owner_scope;
  if (definition.owner_context_id) return *definition.owner_context_id;
  return kLegacyScope;
}

std::string definition_action_type(const KestrixJobDefinitionRecord& definition) {
  const Json* action = json_member(&definition.payload, "actionType");
  return action && action->is_string() ? action->get<std::string>() : std::string();
}

std::string lifecycle_state(const KestrixJobDefinitionRecord& definition) {
  if (definition.requires_confirmation) return "draft";
  return definition.enabled ? "active" : "paused";
}

// The definition's stored fingerprint, or the one its fields give when it has none.
std::string fingerprint_of(const KestrixJobDefinitionRecord& definition) {
  if (definition.definition_fingerprint) return *definition.definition_fingerprint;
  return job_definitions::task_policy::fingerprint_for_definition_payload(definition.kind, definition.title, definition_scope(definition),
                                            definition.trigger_kind, definition.payload);
}

std::vector<TaskConflictSummary> conflicting_definitions(std::span<const KestrixJobDefinitionRecord> definitions,
                                                         const TaskIntentSchema& intent,
                                                         const std::string& fingerprint) {
  std::vector<TaskConflictSummary> conflicts;
  for (const auto& definition : definitions) {
    if (definition_scope(definition) != intent.owner_scope) continue;
    std::string action_type = definition_action_type(definition);
    if (fingerprint_of(definition) != fingerprint && action_type != intent.action_type) continue;
    conflicts.push_back(TaskConflictSummary{.definition_id = definition.id,
                                            .title = definition.title,
                                            .owner_scope = definition.owner_scope,
                                            .action_type = std::move(action_type),
                                            .trigger_kind = definition.trigger_kind,
                                            .next_due_at = definition.next_due_at,
                                            .requires_confirmation = definition.requires_confirmation,
                                            .lifecycle_state = lifecycle_state(definition)});
  }
  return conflicts;
}

// True for an intent that calls itself an administrator's and comes from a caller who
// can vouch for it.
bool exempt_from_minimum_frequency(const TaskIntentSchema& intent, CreatorTrust trust) {
  return trust == CreatorTrust::front_end && intent.creator_mode &&
         equals_ignore_ascii_case(trim_text(*intent.creator_mode), "admin");
}

std::optional<std::string> cooldown_reason(std::span<const KestrixJobDefinitionRecord> definitions,
                                           const TaskIntentSchema& intent, const std::string& fingerprint) {
  auto same_task = std::ranges::find_if(definitions, [&](const KestrixJobDefinitionRecord& definition) {
    return definition.owner_scope == intent.owner_scope && definition.definition_fingerprint == fingerprint;
  });
  if (same_task == definitions.end()) return std::nullopt;
  const Json* cooldown = json_member(&same_task->payload, "cooldown");
  const Json* state = json_member(cooldown, "state");
  if (!state || !state->is_string() || state->get_ref<const std::string&>() != "active") return std::nullopt;

  std::string failures = std::to_string(kDefaultCooldownFailures);
  if (const Json* count = json_member(cooldown, "consecutiveFailures")) {
    if (count->is_number_unsigned()) {
      failures = std::to_string(count->get<std::uint64_t>());
    } else if (count->is_number_integer() && count->get<std::int64_t>() >= 0) {
      failures = std::to_string(count->get<std::int64_t>());
    }
  }
  const Json* reason = json_member(cooldown, "reason");
  const std::string cause = reason && reason->is_string() ? reason->get<std::string>()
                                                          : std::string(kDefaultCooldownReason);
  return fmt::format("该任务指纹处于 cooldown，需人工确认后恢复。连续失败 {} 次，原因：{}", failures, cause);
}

struct PolicyFindings {
  std::vector<std::string> reasons;
  std::vector<std::string> warnings;
};

PolicyFindings apply_policy(std::span<const KestrixJobDefinitionRecord> definitions,
                            const TaskIntentSchema& intent, const NormalizedTaskSpec& task_shape,
                            const std::string& fingerprint, const std::vector<TaskConflictSummary>& conflicts,
                            CreatorTrust trust) {
  PolicyFindings findings;

  const auto pending = static_cast<std::size_t>(
      std::ranges::count_if(definitions, [&](const KestrixJobDefinitionRecord& definition) {
        return definition.owner_scope == intent.owner_scope && definition.requires_confirmation;
      }));
  if (pending >= kPendingConfirmationThreshold) {
    findings.reasons.push_back(fmt::format("当前 ownerScope 已存在 {} 个待确认任务，超过会话阈值 {}。", pending,
                                           kPendingConfirmationThreshold));
  }

  if (task_shape.frequency_minutes && *task_shape.frequency_minutes < kMinimumFrequencyMinutes &&
      !exempt_from_minimum_frequency(intent, trust)) {
    findings.reasons.push_back(fmt::format("任务频率 {} 分钟低于最小阈值 {} 分钟。", *task_shape.frequency_minutes,
                                           kMinimumFrequencyMinutes));
  }

  if (is_high_risk_action(intent.action_type)) {
    findings.warnings.emplace_back("高风险动作需要显式确认，并建议附带 riskRationale。");
    if (!intent.risk_rationale || is_blank(*intent.risk_rationale)) {
      findings.reasons.emplace_back("高风险任务必须附带 riskRationale。");
    }
  }

  if (auto cooldown = cooldown_reason(definitions, intent, fingerprint)) findings.reasons.push_back(*cooldown);

  // Only the same task running already is a duplicate: another active task of the same
  // action type (a second digest with its own prompt, say) is a similar one, for the user
  // to confirm.
  const auto active_same_task = [&](const TaskConflictSummary& conflict) {
    if (conflict.lifecycle_state != "active") return false;
    auto definition = std::ranges::find(definitions, conflict.definition_id, &KestrixJobDefinitionRecord::id);
    return definition != definitions.end() && fingerprint_of(*definition) == fingerprint;
  };
  if (std::ranges::any_of(conflicts, active_same_task)) {
    findings.reasons.emplace_back("检测到同 ownerScope + 同定义指纹的重复任务。");
  } else if (!conflicts.empty()) {
    findings.warnings.emplace_back("检测到同 ownerScope 下的相似任务，建议确认后再创建。");
  }
  return findings;
}

// Newest due time first, compared as texts; conflicts without one last; ties keep
// store order.
void sort_conflicts(std::vector<TaskConflictSummary>& conflicts) {
  std::ranges::stable_sort(conflicts, [](const TaskConflictSummary& a, const TaskConflictSummary& b) {
    if (!a.next_due_at || !b.next_due_at) return a.next_due_at.has_value() && !b.next_due_at.has_value();
    return *a.next_due_at > *b.next_due_at;
  });
}

}  // namespace preview_steps

bool is_high_risk_action(std::string_view action_type) {
  const std::string_view trimmed = trim_text(action_type);
  return std::ranges::any_of(preview_steps::kHighRiskActions,
                             [&](std::string_view risky) { return equals_ignore_ascii_case(trimmed, risky); });
}

Result<TaskPreviewResult> preview_task_intent(const store::AppStore& store, const TaskIntentSchema& intent,
                                              std::int64_t now_ms, CreatorTrust trust) {
  return preview_task_intent(store.kestrix_job_definitions, intent, now_ms, trust);
}

Result<TaskPreviewResult> preview_task_intent(
    std::span<const runtime_records::KestrixJobDefinitionRecord> definitions, const TaskIntentSchema& intent,
    std::int64_t now_ms, CreatorTrust trust) {
  using namespace preview_steps;

  const std::string kind = normalized_kind(intent);
  auto schedule = parse_schedule(schedule_fields(intent), kind, now_ms);
  if (!schedule) return fail(schedule.error());
  auto task_shape = normalize_task_schedule(*schedule, kind, intent, now_ms);
  if (!task_shape) return fail(task_shape.error());

  TaskPreviewResult result;
  result.definition_fingerprint = job_definitions::task_policy::fingerprint_for_definition_payload(kind, intent.name, intent.owner_scope,
                                                                     task_shape->mode, definition_payload(intent, *task_shape));
  result.conflict_tasks = conflicting_definitions(definitions, intent, result.definition_fingerprint);
  auto findings = apply_policy(definitions, intent, *task_shape, result.definition_fingerprint, result.conflict_tasks, trust);

  const bool rejected = !findings.reasons.empty();
  const bool conflicting = !result.conflict_tasks.empty();
  if (rejected) {
    result.policy_decision = TaskPolicyDecisionKind::reject;
    result.requires_confirmation = true;
  } else if (conflicting || is_high_risk_action(intent.action_type)) {
    result.policy_decision = TaskPolicyDecisionKind::require_confirm;
    result.requires_confirmation = true;
  } else {
    result.policy_decision = TaskPolicyDecisionKind::allow;
    result.requires_confirmation = false;
  }
  result.decision = conflicting ? "conflict" : (rejected ? "reject" : "ok");
  result.preview_run_at = task_shape->next_due_at;
  result.policy_warnings = std::move(findings.warnings);
  result.rejection_reasons = std::move(findings.reasons);

  // The signature covers the whole outcome, so a later step that previews again can
  // tell whether anything it would decide on has changed.
  const Json signature = {{"fingerprint", result.definition_fingerprint},
                          {"decision", result.decision},
                          {"policyDecision", policy_decision_text(result.policy_decision)},
                          {"previewRunAt", result.preview_run_at},
                          {"warnings", result.policy_warnings},
                          {"reasons", result.rejection_reasons},
                          {"requiresConfirmation", result.requires_confirmation},
                          {"normalized", to_value_json(*task_shape)},
                          {"ownerScope", intent.owner_scope}};
  result.policy_signature = job_definitions::task_policy::hash_text(dump_compact(signature));
  result.preview_token = preview_token(result.definition_fingerprint, result.preview_run_at, result.policy_signature);
  if (task_shape->mode == "interval") {
    // An interval task's first run is "now plus the interval", which moves with every
    // millisecond: hashed as it stands, the token of a preview would never match the
    // fresh preview that creation makes a moment later. Its token leaves the moving
    // time out; everything else the preview decided on still counts.
    Json steady = signature;
    steady["previewRunAt"] = nullptr;
    steady["normalized"]["nextDueAt"] = nullptr;
    result.preview_token = preview_token(result.definition_fingerprint, "interval", job_definitions::task_policy::hash_text(dump_compact(steady)));
  }

  sort_conflicts(result.conflict_tasks);
  result.normalized = std::move(*task_shape);
  return result;
}

}  // namespace vantor::scheduler::task_policy
