#pragma once

// Lookups the job runtime's operations share: the first record with an id, in list
// order, and the in-flight statuses.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/job_runtime.h"

namespace vantor::scheduler::job_runtime::detail {

// queued, leased, running or retrying.
bool is_active_status(std::string_view status);

KestrixJobExecutionRecord* find_execution(std::vector<KestrixJobExecutionRecord>& executions, std::string_view id);
KestrixJobDefinitionRecord* find_definition(store::AppStore& store, std::string_view id);
const KestrixJobDefinitionRecord* find_definition(const store::AppStore& store, std::string_view id);

// The scheduled or long-cycle task a definition stands for, by its source kind and
// task id; null when either is missing or no task has the id.
runtime_records::KestrixScheduledTaskRecord* scheduled_source_task(store::AppStore& store,
                                                                  const std::optional<std::string>& source_kind,
                                                                  const std::optional<std::string>& task_id);
runtime_records::KestrixLongCycleTaskRecord* long_cycle_source_task(store::AppStore& store,
                                                                   const std::optional<std::string>& source_kind,
                                                                   const std::optional<std::string>& task_id);

// The definition as a prepared execution (the run label follows the source kind).
PreparedJobExecution prepare_from_definition(const KestrixJobDefinitionRecord& definition, std::string execution_id,
                                             std::string prompt);

// `make_execution_id_unique` with the caller's test of a taken id.
void make_id_unique(KestrixJobExecutionRecord& execution, std::size_t list_size,
                    const std::function<bool(const std::string&)>& taken);

// The text, or JSON null when absent.
Json optional_text(const std::optional<std::string>& text);

// The ids of the live runs at this moment.
std::vector<std::string> live_run_ids();
bool contains_id(const std::vector<std::string>& ids, std::string_view id);

}  // namespace vantor::scheduler::job_runtime::detail
