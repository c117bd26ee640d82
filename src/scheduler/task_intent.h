#pragma once

// The records the task policy exchanges with the rest of the program: a task intent as
// the user or a model writes it, and what previewing it gives back (the normalised
// schedule, the conflicting job definitions and the policy decision).
//
// Only the intent is ever read from JSON. Every record is written as a JSON value with
// all of its keys (an absent optional value as null) listed in ascending byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // the intent holds its metadata by value

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::scheduler::task_policy {

// A scheduled or long-cycle task as described by its author. Nothing is trimmed or
// checked on reading: an empty name or an impossible time reads fine and is judged by
// the preview. Declaration order is the order of the positional (array) form.
struct TaskIntentSchema {
  std::string kind;
  std::string intent;
  std::string name;
  std::optional<std::string> cron;
  std::optional<std::string> goal;
  std::string action_type;
  std::string owner_scope;
  std::optional<std::string> window;
  std::optional<std::string> timezone;
  std::optional<std::string> creator_mode;
  std::optional<std::string> created_by;
  std::optional<std::string> risk_rationale;
  std::optional<std::string> prompt;
  std::optional<std::string> objective;
  std::optional<std::string> step_prompt;
  std::optional<std::string> mode;
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::string> time;
  std::optional<std::vector<std::int64_t>> weekdays;
  std::optional<std::string> run_at;
  std::optional<std::int64_t> total_rounds;
  std::optional<std::string> missed_run_policy;
  std::optional<Json> metadata;

  bool operator==(const TaskIntentSchema&) const = default;
};
VANTOR_DECLARE_RECORD_IO(TaskIntentSchema);

// Whether an intent may become a job definition at once, needs the user's confirmation,
// or is refused. Written "allow", "require_confirm", "reject".
enum class TaskPolicyDecisionKind { allow, require_confirm, reject };

std::string_view policy_decision_text(TaskPolicyDecisionKind kind);

// The schedule an intent resolves to. Times are decimal epoch milliseconds.
struct NormalizedTaskSpec {
  std::string kind;  // "scheduled" or "long_cycle"
  std::string mode;  // "interval", "daily", "weekly" or "once"
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::string> time;  // "HH:MM"
  std::optional<std::vector<std::int64_t>> weekdays;  // 0 = Sunday, ascending, each once
  std::optional<std::string> run_at;
  std::string next_due_at;
  std::string preview_label;
  std::optional<std::int64_t> frequency_minutes;
  std::string progression_kind;  // "single_run" or "multi_round"
  std::optional<std::int64_t> total_rounds;
  std::string missed_run_policy;

  bool operator==(const NormalizedTaskSpec&) const = default;
};
VANTOR_DECLARE_RECORD_IO(NormalizedTaskSpec);

// An existing job definition that an intent would duplicate or resemble.
struct TaskConflictSummary {
  std::string definition_id;
  std::string title;
  std::optional<std::string> owner_scope;
  std::optional<std::string> action_type;
  std::string trigger_kind;
  std::optional<std::string> next_due_at;
  bool requires_confirmation = false;
  std::string lifecycle_state;  // "draft", "active" or "paused"

  bool operator==(const TaskConflictSummary&) const = default;
};
VANTOR_DECLARE_RECORD_IO(TaskConflictSummary);

// What previewing an intent gives: the decision, the normalised schedule, the findings
// of the policy, and the hashes that let a later step check it previewed the same thing.
struct TaskPreviewResult {
  std::string decision;  // "ok", "reject" or "conflict"
  TaskPolicyDecisionKind policy_decision = TaskPolicyDecisionKind::allow;
  std::string preview_token;
  std::string preview_run_at;
  std::vector<std::string> policy_warnings;
  std::vector<std::string> rejection_reasons;
  std::vector<TaskConflictSummary> conflict_tasks;
  bool requires_confirmation = false;
  std::string definition_fingerprint;
  std::string policy_signature;
  NormalizedTaskSpec normalized;

  bool operator==(const TaskPreviewResult&) const = default;
};
VANTOR_DECLARE_RECORD_IO(TaskPreviewResult);

// Reads an intent from an object by its camelCase keys (unknown keys are skipped) or
// from an array by position. A value of the wrong kind, an integer outside the signed
// 64-bit range or an array longer than the record fails with the reader's error text,
// e.g. "invalid type: string \"30\", expected i64".
Result<TaskIntentSchema> read_task_intent(Json value);

// The value forms, keys sorted, absent values as null. Reading a written intent back
// gives the same record.
Json to_value_json(const TaskIntentSchema& intent);
Json to_value_json(const NormalizedTaskSpec& task_shape);
Json to_value_json(const TaskConflictSummary& conflict);
Json to_value_json(const TaskPreviewResult& result);
// The same value with the texts moved out of `result` rather than copied, for an
// answer built from a preview that is not read again.
Json to_value_json(TaskPreviewResult&& result);

}  // namespace vantor::scheduler::task_policy
