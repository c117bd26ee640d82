// What a person does to the job queue outside the scheduler's timing: run a definition
// now, run it again, cancel a task or an execution, archive a finished execution.

#include <algorithm>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "scheduler/job_runtime.h"
#include "scheduler/job_runtime/lookup.h"

namespace vantor::scheduler::job_runtime {

namespace {

Json manual_snapshot(const KestrixJobDefinitionRecord& definition, std::string_view trigger) {
  return Json{{"definitionId", definition.id},
              {"prompt", definition_prompt(definition)},
              {"sourceKind", detail::optional_text(definition.source_kind)},
              {"sourceTaskId", detail::optional_text(definition.source_task_id)},
              {"trigger", std::string(trigger)}};
}

// Gives the new execution a free id, appends it and stamps the definition.
std::string append_manual_execution(store::AppStore& store, KestrixJobExecutionRecord execution,
                                    std::string_view definition_id, const std::string& now) {
  make_execution_id_unique(execution, store.kestrix_job_executions);
  std::string id = execution.id;
  store.kestrix_job_executions.push_back(std::move(execution));
  if (KestrixJobDefinitionRecord* definition = detail::find_definition(store, definition_id)) {
    definition->last_enqueued_at = now;
    definition->updated_at = now;
  }
  return id;
}

// Cancels the most recently updated execution of the task's definition (on equal
// `updatedAt` texts the later one in the list); a final one stays as it is.
void cancel_newest_execution_of_task(store::AppStore& store, std::string_view source_kind, std::string_view task_id,
                                     std::string_view reason) {
  const auto& definitions = store.kestrix_job_definitions;
  const auto definition = std::ranges::find_if(definitions, [&](const KestrixJobDefinitionRecord& candidate) {
    return candidate.source_kind == source_kind && candidate.source_task_id == task_id;
  });
  if (definition == definitions.end()) return;
  const KestrixJobExecutionRecord* newest = nullptr;
  for (const auto& execution : store.kestrix_job_executions) {
    if (execution.definition_id != definition->id) continue;
    if (!newest || execution.updated_at >= newest->updated_at) newest = &execution;
  }
  if (!newest) return;
  const std::string execution_id = newest->id;
  (void)mark_execution_cancelled(store.kestrix_job_executions, execution_id, reason);
}

}  // namespace

Result<std::string> enqueue_manual_job_execution_for_definition(store::AppStore& store, std::string_view definition_id,
                                                                std::string_view trigger) {
  const std::string now = now_iso();
  const KestrixJobDefinitionRecord* definition = detail::find_definition(store, definition_id);
  if (!definition) return fail(kDefinitionNotFound);
  if (active_execution_exists(store.kestrix_job_executions, definition->id)) return fail(kDefinitionHasActiveExecution);
  for (const auto& execution : store.kestrix_job_executions) {
    if (execution.definition_id == definition->id && !execution.archived_at && execution.scheduled_for_at == now) {
      return execution.id;
    }
  }
  Json snapshot = manual_snapshot(*definition, trigger);
  snapshot["scheduledForAt"] = now;
  KestrixJobExecutionRecord execution = create_execution_record(*definition, now, now, trigger, std::move(snapshot));
  return append_manual_execution(store, std::move(execution), definition->id, now);
}

Result<RetriedExecution> retry_job_execution(store::AppStore& store, std::string_view id) {
  std::string definition_id;
  const auto& executions = store.kestrix_job_executions;
  if (const auto execution = std::ranges::find_if(
          executions, [&](const auto& candidate) { return candidate.id == id || candidate.definition_id == id; });
      execution != executions.end()) {
    definition_id = execution->definition_id;
  } else {
    const auto& definitions = store.kestrix_job_definitions;
    const auto definition = std::ranges::find_if(
        definitions, [&](const auto& candidate) { return candidate.id == id || candidate.source_task_id == id; });
    if (definition == definitions.end()) return fail(kExecutionInstanceNotFound);
    definition_id = definition->id;
  }
  if (active_execution_exists(executions, definition_id)) return fail(kDefinitionHasActiveExecution);
  const KestrixJobDefinitionRecord* definition = detail::find_definition(store, definition_id);
  if (!definition) return fail(kDefinitionNotFound);

  const std::string now = now_iso();
  Json snapshot = manual_snapshot(*definition, "retry");
  snapshot["retryOf"] = std::string(id);
  KestrixJobExecutionRecord execution = create_execution_record(*definition, now, now, "retry", std::move(snapshot));
  std::string execution_id = append_manual_execution(store, std::move(execution), definition_id, now);
  return RetriedExecution{std::move(execution_id), std::move(definition_id)};
}

std::optional<CancelledTarget> cancel_job_execution(store::AppStore& store, std::string_view id, std::string_view reason) {
  const std::string now = now_iso();
  auto& state = store.kestrix_state;
  if (const auto task = std::ranges::find(state.scheduled_tasks, id, &runtime_records::KestrixScheduledTaskRecord::id);
      task != state.scheduled_tasks.end()) {
    task->enabled = false;
    task->last_error = std::string(reason);
    task->updated_at = now;
    cancel_newest_execution_of_task(store, "scheduled", id, reason);
    return CancelledTarget{std::string(id), "scheduled-task"};
  }
  if (const auto task = std::ranges::find(state.long_cycle_tasks, id, &runtime_records::KestrixLongCycleTaskRecord::id);
      task != state.long_cycle_tasks.end()) {
    task->enabled = false;
    task->status = "cancelled";
    task->last_error = std::string(reason);
    task->updated_at = now;
    cancel_newest_execution_of_task(store, "long_cycle", id, reason);
    return CancelledTarget{std::string(id), "long-cycle"};
  }
  auto& executions = store.kestrix_job_executions;
  const auto execution = std::ranges::find_if(
      executions, [&](const auto& candidate) { return candidate.id == id || candidate.definition_id == id; });
  if (execution == executions.end()) return std::nullopt;
  const std::string execution_id = execution->id;
  (void)mark_execution_cancelled(executions, execution_id, reason);
  return CancelledTarget{execution_id, "job-execution"};
}

Result<std::string> archive_job_execution(store::AppStore& store, std::string_view id) {
  const std::string now = now_iso();
  auto& executions = store.kestrix_job_executions;
  const auto execution = std::ranges::find_if(executions, [&](const KestrixJobExecutionRecord& candidate) {
    if (candidate.id == id || candidate.definition_id == id) return true;
    if (!candidate.input_snapshot || !candidate.input_snapshot->is_object()) return false;
    const auto source = candidate.input_snapshot->find("sourceTaskId");
    return source != candidate.input_snapshot->end() && source->is_string() &&
           source->get_ref<const std::string&>() == id;
  });
  if (execution == executions.end()) return fail(kExecutionInstanceNotFound);
  if (detail::is_active_status(execution->status)) return fail(kActiveExecutionNotArchivable);
  execution->archived_at = now;
  execution->updated_at = now;
  return execution->id;
}

}  // namespace vantor::scheduler::job_runtime
