// The scheduler pass's store steps: stale recovery, re-queue of retries whose wait is
// over, and the enqueue of due definitions by missed-run policy.

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "job_definitions/task_policy.h"
#include "scheduler/dead_letter.h"
#include "scheduler/job_runtime.h"
#include "scheduler/job_runtime/lookup.h"
#include "scheduler/schedule.h"

namespace vantor::scheduler::job_runtime {

namespace {

// The stored due time and 24 more per definition and pass under "catchup".
constexpr std::size_t kCatchupLimit = 25;
constexpr int kFutureDueSteps = 4096;

std::int64_t saturating_elapsed(std::int64_t now_ms, std::int64_t since_ms) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_ms, since_ms, &elapsed)) {
    return since_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return elapsed;
}

// What the execution list says about one definition: whether it has work in flight,
// and the positions of its unarchived executions that stand for a due time (list
// order; positions stay valid while executions are appended).
struct DefinitionHistory {
  bool in_flight = false;
  std::vector<std::size_t> dated;
};

// The execution list read in one walk for the whole enqueue step, so that a pass over
// many definitions and a long history does not walk the list once per definition and
// again per new id. Built on the first due definition.
class ExecutionIndex {
 public:
  ExecutionIndex(const std::vector<KestrixJobExecutionRecord>& executions,
                 const std::vector<KestrixJobDefinitionRecord>& definitions, const std::vector<std::string>& live) {
    // Keys view the ids of the step's own copy of the definitions, which outlives this.
    for (const auto& definition : definitions) histories_.try_emplace(definition.id);
    id_hashes_.reserve(executions.size() * 2);
    for (std::size_t index = 0; index < executions.size(); ++index) record(executions[index], index, live);
  }

  DefinitionHistory& history(std::string_view definition_id) { return histories_.at(definition_id); }

  // Takes in an execution this step appended at `index`.
  void appended(const KestrixJobExecutionRecord& execution, std::size_t index) { record(execution, index, {}); }

  // A hash hit is confirmed against the list itself.
  bool id_taken(const std::vector<KestrixJobExecutionRecord>& executions, const std::string& id) const {
    return id_hashes_.contains(std::hash<std::string>{}(id)) &&
           std::ranges::find(executions, id, &KestrixJobExecutionRecord::id) != executions.end();
  }

 private:
  void record(const KestrixJobExecutionRecord& execution, std::size_t index, const std::vector<std::string>& live) {
    id_hashes_.insert(std::hash<std::string>{}(execution.id));
    const auto found = histories_.find(std::string_view(execution.definition_id));
    if (found == histories_.end()) return;
    DefinitionHistory& history = found->second;
    if (detail::is_active_status(execution.status) || (!live.empty() && detail::contains_id(live, execution.id))) {
      history.in_flight = true;
    }
    if (!execution.archived_at && execution.scheduled_for_at) history.dated.push_back(index);
  }

  std::unordered_map<std::string_view, DefinitionHistory> histories_;
  std::unordered_set<std::size_t> id_hashes_;
};

std::optional<std::string> existing_for_due_time(const std::vector<KestrixJobExecutionRecord>& executions,
                                                 const DefinitionHistory& history, std::string_view due_at) {
  for (const std::size_t index : history.dated) {
    if (executions[index].scheduled_for_at == due_at) return executions[index].id;
  }
  return std::nullopt;
}

struct DuePlan {
  std::vector<std::string> due_times;
  std::optional<std::string> next_due_at;
};

DuePlan plan_due_times(const store::AppStore& store, const KestrixJobDefinitionRecord& definition, std::string_view policy,
                       std::int64_t due_ms, std::int64_t now_ms) {
  DuePlan plan;
  if (policy == "drop") {
    plan.next_due_at = next_future_due_at(store, definition, due_ms, now_ms);
    return plan;
  }
  plan.due_times.push_back(*definition.next_due_at);
  if (policy != "catchup") {
    plan.next_due_at = next_future_due_at(store, definition, due_ms, now_ms);
    return plan;
  }
  std::int64_t current = due_ms;
  while (true) {
    std::optional<std::string> candidate = next_definition_due_after(store, definition, current);
    const std::optional<std::int64_t> candidate_ms = parse_millis_string(candidate);
    if (!candidate_ms) return plan;  // the chain ends: no next due time
    if (*candidate_ms > now_ms || plan.due_times.size() == kCatchupLimit) {
      plan.next_due_at = std::move(candidate);
      return plan;
    }
    plan.due_times.push_back(std::move(*candidate));
    current = *candidate_ms;
  }
}

}  // namespace

std::optional<std::string> next_definition_due_after(const store::AppStore& store,
                                                     const KestrixJobDefinitionRecord& definition,
                                                     std::int64_t after_ms) {
  if (!definition.source_task_id) return std::nullopt;
  const auto& state = store.kestrix_state;
  if (definition.source_kind == "long_cycle") {
    const auto task = std::ranges::find(state.long_cycle_tasks, *definition.source_task_id,
                                        &runtime_records::KestrixLongCycleTaskRecord::id);
    if (task == state.long_cycle_tasks.end() || task->completed_rounds >= task->total_rounds) return std::nullopt;
    // At least one minute apart, and no overflow: an interval of 0 or less would end
    // the chain and the task would never run again.
    const std::optional<std::int64_t> next = interval_due_after(after_ms, task->interval_minutes);
    return next ? std::optional(std::to_string(*next)) : std::nullopt;
  }
  if (definition.source_kind == "scheduled") {
    const auto task = std::ranges::find(state.scheduled_tasks, *definition.source_task_id,
                                        &runtime_records::KestrixScheduledTaskRecord::id);
    if (task == state.scheduled_tasks.end()) return std::nullopt;
    return next_scheduled_timestamp(*task, after_ms, definition.timezone);
  }
  return std::nullopt;
}

std::optional<std::string> next_future_due_at(const store::AppStore& store, const KestrixJobDefinitionRecord& definition,
                                              std::int64_t from_ms, std::int64_t now_ms) {
  std::int64_t current = from_ms;
  for (int step = 0; step < kFutureDueSteps; ++step) {
    std::optional<std::string> next = next_definition_due_after(store, definition, current);
    const std::optional<std::int64_t> next_ms = parse_millis_string(next);
    if (!next_ms) return std::nullopt;
    if (*next_ms > now_ms) return next;
    current = *next_ms;
  }
  return std::nullopt;
}

void update_source_task_after_enqueue(store::AppStore& store, const KestrixJobDefinitionRecord& definition,
                                      const std::optional<std::string>& next_due_at, const std::string& now) {
  if (auto* task = detail::scheduled_source_task(store, definition.source_kind, definition.source_task_id)) {
    task->next_run_at = next_due_at;
    task->updated_at = now;
  } else if (auto* long_task =
                 detail::long_cycle_source_task(store, definition.source_kind, definition.source_task_id)) {
    long_task->next_run_at = next_due_at;
    long_task->updated_at = now;
  }
}

std::vector<std::string> enqueue_due_job_executions(store::AppStore& store, std::int64_t now_ms) {
  // Most passes find nothing due: they copy nothing.
  const bool any_due = std::ranges::any_of(store.kestrix_job_definitions, [&](const auto& definition) {
    const std::optional<std::int64_t> due_ms = parse_millis_string(definition.next_due_at);
    return definition.enabled && due_ms && now_ms >= *due_ms;
  });
  if (!any_due) return {};
  const std::string now = now_iso();
  const std::vector<KestrixJobDefinitionRecord> definitions = store.kestrix_job_definitions;
  const std::vector<std::string> live = detail::live_run_ids();
  std::vector<std::string> handled;

  std::optional<ExecutionIndex> index;
  auto& executions = store.kestrix_job_executions;

  for (const auto& definition : definitions) {
    if (!definition.enabled) continue;
    const std::optional<std::int64_t> due_ms = parse_millis_string(definition.next_due_at);
    if (!due_ms || now_ms < *due_ms) continue;
    if (!index) index.emplace(executions, definitions, live);
    if (index->history(definition.id).in_flight) continue;  // `nextDueAt` stays for a later pass

    const std::string policy = task_policy::normalize_missed_run_policy(definition.missed_run_policy);
    DuePlan plan = plan_due_times(store, definition, policy, *due_ms, now_ms);

    for (const std::string& due_at : plan.due_times) {
      if (std::optional<std::string> existing =
              existing_for_due_time(executions, index->history(definition.id), due_at)) {
        handled.push_back(std::move(*existing));
        continue;
      }
      Json snapshot = {{"definitionId", definition.id},
                       {"prompt", definition_prompt(definition)},
                       {"scheduledForAt", due_at},
                       {"sourceKind", detail::optional_text(definition.source_kind)},
                       {"sourceTaskId", detail::optional_text(definition.source_task_id)},
                       {"trigger", "scheduler"}};
      KestrixJobExecutionRecord execution =
          create_execution_record(definition, now, due_at, "scheduler", std::move(snapshot));
      detail::make_id_unique(execution, executions.size(),
                             [&](const std::string& id) { return index->id_taken(executions, id); });
      handled.push_back(execution.id);
      executions.push_back(std::move(execution));
      index->appended(executions.back(), executions.size() - 1);
    }

    if (KestrixJobDefinitionRecord* stored = detail::find_definition(store, definition.id)) {
      if (policy != "drop") stored->last_enqueued_at = now;
      stored->next_due_at = plan.next_due_at;
      stored->updated_at = now;
    }
    update_source_task_after_enqueue(store, definition, plan.next_due_at, now);
  }
  return handled;
}

std::size_t recover_stale_job_executions(store::AppStore& store, std::int64_t now_ms) {
  const std::string now = now_iso();
  const std::vector<std::string> live = detail::live_run_ids();
  std::vector<std::string> expired_definitions;

  for (auto& execution : store.kestrix_job_executions) {
    if (execution.status != "leased" && execution.status != "running") continue;
    // A run going on in this process is alive whatever its heartbeat says.
    if (!live.empty() && detail::contains_id(live, execution.id)) continue;
    const std::int64_t timeout = execution.heartbeat_timeout_ms.value_or(kHeartbeatTimeoutMs);
    std::optional<std::int64_t> last_sign = parse_millis_string(execution.last_heartbeat_at);
    if (!last_sign) last_sign = parse_millis_string(std::string_view(execution.updated_at));
    const std::int64_t elapsed = last_sign ? saturating_elapsed(now_ms, *last_sign) : 0;
    if (elapsed <= timeout) continue;

    execution.last_error = kHeartbeatExpired;
    if (execution.attempt_count <= kMaxRetriedAttempt) {
      if (execution.status == "leased") {
        // Cut off between claim and start (a crash, a definition gone): no transition
        // leads out of "leased" but cancel, so the lease is given up directly.
        execution.status = "retrying";
        execution.updated_at = now;
      } else {
        (void)transition_execution_status(execution, "failed", now);
        (void)transition_execution_status(execution, "retrying", now);
      }
      const std::int64_t delay = execution.attempt_count <= 1 ? kFirstRetryDelayMs : kSecondRetryDelayMs;
      execution.retry_not_before_at = std::to_string(now_ms + delay);
      execution.retry_bucket = "heartbeat-timeout";
      execution.completed_at.reset();
      append_execution_turn(execution, now, "Heartbeat timeout; retry scheduled");
    } else {
      dead_letter::mark_dead_lettered(execution, std::string(kHeartbeatExpired), now);
      append_execution_turn(execution, now, kHeartbeatExpired);
    }
    expired_definitions.push_back(execution.definition_id);
  }

  for (const std::string& definition_id : expired_definitions) {
    const KestrixJobDefinitionRecord* definition = detail::find_definition(store, definition_id);
    if (!definition) continue;
    activate_definition_cooldown(store, detail::prepare_from_definition(*definition, "", ""), kHeartbeatExpired, now);
  }
  return expired_definitions.size();
}

std::size_t requeue_retrying_job_executions(store::AppStore& store, std::int64_t now_ms) {
  std::size_t requeued = 0;
  const std::string now = now_iso();
  const std::vector<std::string> live = detail::live_run_ids();
  for (auto& execution : store.kestrix_job_executions) {
    if (execution.status != "retrying") continue;
    if (!live.empty() && detail::contains_id(live, execution.id)) continue;
    const std::optional<std::int64_t> deadline = parse_millis_string(execution.retry_not_before_at);
    if (!deadline || now_ms < *deadline) continue;
    if (!transition_execution_status(execution, "queued", now)) continue;
    execution.retry_not_before_at.reset();
    execution.retry_bucket = "retry-ready";
    append_execution_turn(execution, now, "Retry re-queued");
    ++requeued;
  }
  return requeued;
}

std::size_t prune_finished_job_executions(store::AppStore& store, std::int64_t now_ms) {
  auto& executions = store.kestrix_job_executions;
  const auto finished = [](const std::string& status) {
    return status == "succeeded" || status == "failed" || status == "dead_lettered" || status == "cancelled" ||
           status == "completed";
  };
  const auto changed_at = [](const KestrixJobExecutionRecord& execution) {
    std::optional<std::int64_t> at = parse_millis_string(std::string_view(execution.updated_at));
    return at ? at : parse_millis_string(execution.completed_at);
  };
  // A cancelled execution whose run still goes on is recorded again when the run ends.
  const std::vector<std::string> live = detail::live_run_ids();
  std::vector<bool> drop(executions.size(), false);
  std::size_t dropped = 0;
  // First the time window; a time that cannot be read keeps the record, and only the
  // count bounds it then.
  std::unordered_map<std::string_view, std::vector<std::size_t>> kept_per_definition;
  for (std::size_t i = 0; i < executions.size(); ++i) {
    const auto& execution = executions[i];
    if (!finished(execution.status)) continue;
    if (!live.empty() && detail::contains_id(live, execution.id)) continue;
    const std::optional<std::int64_t> at = changed_at(execution);
    if (at && saturating_elapsed(now_ms, *at) > kFinishedRetentionMs) {
      drop[i] = true;
      ++dropped;
      continue;
    }
    kept_per_definition[execution.definition_id].push_back(i);
  }
  // Then the count: newest by last change (a retried old record that just finished is
  // new), the later record first on a tie.
  for (auto& [definition_id, indices] : kept_per_definition) {
    if (indices.size() <= kKeptFinishedPerDefinition) continue;
    std::vector<std::pair<std::int64_t, std::size_t>> ordered;
    ordered.reserve(indices.size());
    for (std::size_t i : indices) {
      ordered.emplace_back(changed_at(executions[i]).value_or(std::numeric_limits<std::int64_t>::max()), i);
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a > b; });
    for (std::size_t k = kKeptFinishedPerDefinition; k < ordered.size(); ++k) {
      drop[ordered[k].second] = true;
      ++dropped;
    }
  }
  if (dropped == 0) return 0;
  std::size_t write = 0;
  for (std::size_t read = 0; read < executions.size(); ++read) {
    if (drop[read]) continue;
    if (write != read) executions[write] = std::move(executions[read]);
    ++write;
  }
  executions.resize(write);
  return dropped;
}

}  // namespace vantor::scheduler::job_runtime
