// The runner's steps on one execution: claim, start, success, failure, cancellation,
// and the definition cooldown after repeated failures.

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "job_definitions/definition_sync.h"
#include "scheduler/dead_letter.h"
#include "scheduler/job_runtime.h"
#include "scheduler/job_runtime/lookup.h"
#include "scheduler/lease.h"
#include "scheduler/schedule.h"

namespace vantor::scheduler::job_runtime {

namespace {

bool retry_time_has_come(const KestrixJobExecutionRecord& execution, std::int64_t now_ms) {
  return parse_millis_string(execution.retry_not_before_at).value_or(0) <= now_ms;
}

// True when another execution of the definition holds the runner: leased, running or
// live in this process.
bool definition_busy(const std::vector<KestrixJobExecutionRecord>& executions, std::string_view definition_id,
                     const std::vector<std::string>& live) {
  return std::ranges::any_of(executions, [&](const KestrixJobExecutionRecord& execution) {
    return execution.definition_id == definition_id &&
           (execution.status == "leased" || execution.status == "running" ||
            (!live.empty() && detail::contains_id(live, execution.id)));
  });
}

KestrixJobExecutionRecord* claimable_by_id(std::vector<KestrixJobExecutionRecord>& executions, std::string_view id,
                                           std::int64_t now_ms, const std::vector<std::string>& live) {
  KestrixJobExecutionRecord* execution = detail::find_execution(executions, id);
  if (!execution) return nullptr;
  const std::string& status = execution->status;
  if (status != "queued" && status != "retrying" && status != "cancelled") return nullptr;
  if (!retry_time_has_come(*execution, now_ms)) return nullptr;
  // A cancelled run may still be going on, or another execution of the definition may
  // be running here: a second run beside it would share its chat session.
  const bool definition_live = !live.empty() && std::ranges::any_of(executions, [&](const auto& other) {
    return other.definition_id == execution->definition_id && detail::contains_id(live, other.id);
  });
  if (definition_live) return nullptr;
  return execution;
}

KestrixJobExecutionRecord* next_claimable(std::vector<KestrixJobExecutionRecord>& executions, std::int64_t now_ms,
                                          const std::vector<std::string>& live) {
  const auto found = std::ranges::find_if(executions, [&](const KestrixJobExecutionRecord& execution) {
    return execution.status == "queued" && retry_time_has_come(execution, now_ms) &&
           !detail::contains_id(live, execution.id);
  });
  if (found == executions.end()) return nullptr;
  // One run per definition at a time: while it has one, the pass takes nothing at all.
  if (definition_busy(executions, found->definition_id, live)) return nullptr;
  return &*found;
}

void record_success_on_source_task(store::AppStore& store, const PreparedJobExecution& prepared, const std::string& now) {
  if (auto* task = detail::scheduled_source_task(store, prepared.source_kind, prepared.source_task_id)) {
    task->last_run_at = now;
    task->last_result = "success";
    task->last_error.reset();
    task->updated_at = now;
    if (task->mode == "once") {
      task->enabled = false;
      task->next_run_at.reset();
    }
  } else if (auto* long_task = detail::long_cycle_source_task(store, prepared.source_kind, prepared.source_task_id)) {
    long_task->completed_rounds += 1;
    long_task->last_run_at = now;
    long_task->last_result = "success";
    long_task->last_error.reset();
    long_task->updated_at = now;
    if (long_task->completed_rounds >= long_task->total_rounds) {
      long_task->enabled = false;
      long_task->next_run_at.reset();
      long_task->status = "completed";
    } else {
      long_task->status = "running";
    }
  }
}

void record_failure_on_source_task(store::AppStore& store, const PreparedJobExecution& prepared, std::string_view error,
                                   const std::string& now) {
  if (auto* task = detail::scheduled_source_task(store, prepared.source_kind, prepared.source_task_id)) {
    task->last_error = std::string(error);
    task->last_result = "failed";
    task->updated_at = now;
  } else if (auto* long_task = detail::long_cycle_source_task(store, prepared.source_kind, prepared.source_task_id)) {
    long_task->last_error = std::string(error);
    long_task->last_result = "failed";
    long_task->updated_at = now;
    long_task->status = "failed";
  }
}

}  // namespace

Result<std::optional<PreparedJobExecution>> claim_execution(store::AppStore& store, std::int64_t now_ms,
                                                            std::optional<std::string_view> execution_id) {
  const std::string now = now_iso();
  auto& executions = store.kestrix_job_executions;
  const std::vector<std::string> live = detail::live_run_ids();
  KestrixJobExecutionRecord* execution = execution_id ? claimable_by_id(executions, *execution_id, now_ms, live)
                                                      : next_claimable(executions, now_ms, live);
  if (!execution) return std::optional<PreparedJobExecution>();

  if (execution->status == "cancelled") {
    execution->completed_at.reset();
    if (auto moved = transition_execution_status(*execution, "queued", now); !moved) return fail(moved.error());
  }
  lease::lease_execution(*execution, kWorkerId, kWorkerMode, kHeartbeatTimeoutMs, now);
  execution->attempt_count += 1;
  execution->attempt_no = execution->attempt_count;
  execution->retry_not_before_at.reset();
  execution->retry_bucket = "claimed";
  append_execution_turn(*execution, now, "Execution leased");

  const KestrixJobDefinitionRecord* definition = detail::find_definition(store, execution->definition_id);
  if (!definition) return fail(kDefinitionNotFound);
  return std::optional(detail::prepare_from_definition(*definition, execution->id, definition_prompt(*definition)));
}

Result<void> mark_execution_running(store::AppStore& store, std::string_view execution_id) {
  const std::string now = now_iso();
  KestrixJobExecutionRecord* execution = detail::find_execution(store.kestrix_job_executions, execution_id);
  if (!execution) return fail(kExecutionNotFound);
  if (auto moved = transition_execution_status(*execution, "running", now); !moved) return moved;
  if (!execution->started_at) execution->started_at = now;
  execution->last_heartbeat_at = now;
  execution->retry_bucket = "running";
  append_execution_turn(*execution, now, "Execution started");
  return {};
}

Result<void> mark_execution_succeeded(store::AppStore& store, const PreparedJobExecution& prepared, const Json& output) {
  const std::string now = now_iso();
  KestrixJobExecutionRecord* execution = detail::find_execution(store.kestrix_job_executions, prepared.execution_id);
  if (!execution) return fail(kExecutionNotFound);
  execution->last_heartbeat_at = now;
  execution->artifacts.clear();
  execution->session_id.reset();
  execution->output_summary.reset();
  if (output.is_object()) {
    if (const auto artifacts = output.find("artifacts"); artifacts != output.end() && artifacts->is_array()) {
      execution->artifacts.assign(artifacts->begin(), artifacts->end());
    }
    if (const auto session = output.find("sessionId"); session != output.end() && session->is_string()) {
      execution->session_id = session->get<std::string>();
    }
    if (const auto response = output.find("response"); response != output.end() && response->is_string()) {
      execution->output_summary = std::string(take_chars(response->get_ref<const std::string&>(), kOutputSummaryChars));
    }
  }
  if (execution->status == "cancelled") {
    append_execution_turn(*execution, now, "Execution finished after cancellation request");
    return {};
  }
  if (auto moved = transition_execution_status(*execution, "succeeded", now); !moved) return moved;
  append_execution_turn(*execution, now, "response", execution->output_summary.value_or("Execution completed"));
  execution->retry_bucket = "succeeded";

  if (KestrixJobDefinitionRecord* definition = detail::find_definition(store, prepared.definition_id)) {
    job_definitions::clear_definition_cooldown(*definition);
    definition->updated_at = now;
  }
  record_success_on_source_task(store, prepared, now);
  (void)prune_finished_job_executions(store, now_ms());
  return {};
}

Result<void> mark_execution_failed(store::AppStore& store, const PreparedJobExecution& prepared, std::string_view error) {
  const std::int64_t clock_ms = now_ms();
  const std::string now = std::to_string(clock_ms);
  KestrixJobExecutionRecord* execution = detail::find_execution(store.kestrix_job_executions, prepared.execution_id);
  if (!execution) return fail(kExecutionNotFound);
  execution->last_heartbeat_at = now;
  execution->last_error = std::string(error);
  (void)transition_execution_status(*execution, "failed", now);  // a refusal keeps the status
  append_execution_turn(*execution, now, error);

  std::string_view message;
  if (execution->attempt_count <= kMaxRetriedAttempt) {
    if (auto moved = transition_execution_status(*execution, "retrying", now); !moved) return moved;
    execution->completed_at.reset();
    const std::int64_t delay = execution->attempt_count <= 1 ? kFirstRetryDelayMs : kSecondRetryDelayMs;
    execution->retry_not_before_at = std::to_string(clock_ms + delay);
    execution->retry_bucket = "retry-scheduled";
    message = "Retry scheduled";
  } else {
    dead_letter::mark_dead_lettered(*execution, std::string(error), now);
    execution->retry_bucket = "dead-letter";
    message = "Execution moved to dead-letter";
  }
  append_execution_turn(*execution, now, message);

  record_failure_on_source_task(store, prepared, error, now);
  activate_definition_cooldown(store, prepared, error, now);
  (void)prune_finished_job_executions(store, clock_ms);
  return {};
}

Result<void> mark_execution_cancelled(std::vector<KestrixJobExecutionRecord>& executions,
                                      std::string_view execution_id, std::string_view reason) {
  const std::string now = now_iso();
  KestrixJobExecutionRecord* execution = detail::find_execution(executions, execution_id);
  if (!execution) return fail(kExecutionNotFound);
  const std::string& status = execution->status;
  if (status == "failed" || status == "dead_lettered" || status == "succeeded" || status == "completed" ||
      status == "cancelled") {
    return {};
  }
  if (auto moved = transition_execution_status(*execution, "cancelled", now); !moved) return moved;
  execution->cancel_requested_at = now;
  execution->cancel_reason = std::string(reason);
  execution->last_error = std::string(reason);
  append_execution_turn(*execution, now, reason);
  return {};
}

void activate_definition_cooldown(store::AppStore& store, const PreparedJobExecution& prepared, std::string_view reason,
                                  const std::string& now) {
  std::vector<const KestrixJobExecutionRecord*> history;
  for (const auto& execution : store.kestrix_job_executions) {
    if (execution.definition_id == prepared.definition_id && !execution.archived_at) history.push_back(&execution);
  }
  std::ranges::stable_sort(history, [](const auto* a, const auto* b) { return a->updated_at > b->updated_at; });

  std::uint64_t failures = 0;
  for (const auto* execution : history) {
    const std::string& status = execution->status;
    if (status == "succeeded" || status == "completed" || status == "cancelled") break;
    if (status == "failed" || status == "dead_lettered") ++failures;
  }
  if (failures < static_cast<std::uint64_t>(kCooldownFailureCount)) return;

  if (KestrixJobDefinitionRecord* definition = detail::find_definition(store, prepared.definition_id)) {
    definition->enabled = false;
    definition->updated_at = now;
    if (definition->payload.is_object()) {
      definition->payload["cooldown"] = Json{{"activatedAt", now},
                                             {"consecutiveFailures", failures},
                                             {"reason", std::string(reason)},
                                             {"state", "active"}};
    }
  }
  if (auto* task = detail::scheduled_source_task(store, prepared.source_kind, prepared.source_task_id)) {
    task->enabled = false;
    task->last_error = std::string(reason);
    task->updated_at = now;
  } else if (auto* long_task = detail::long_cycle_source_task(store, prepared.source_kind, prepared.source_task_id)) {
    long_task->enabled = false;
    long_task->status = "paused";
    long_task->last_error = std::string(reason);
    long_task->updated_at = now;
  }
}

}  // namespace vantor::scheduler::job_runtime
