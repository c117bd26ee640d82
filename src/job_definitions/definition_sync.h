#pragma once

// The Kestrix scheduler's definition sync: one job definition per scheduled and per
// long-cycle task of the Kestrix state, kept in step with its task. It needs only the
// store, so it sits below the scheduler, where the legacy migration and the workspace
// loaders can run it after they replace the Kestrix state. The background-task list
// built from the definitions is in scheduler/background_tasks.h.

#include <cstddef>
#include <optional>
#include <string_view>

#include "store/app_store.h"

namespace vantor::job_definitions {

// Rebuilds the store's `kestrixJobDefinitions`: the definitions without a source task
// stay as they are; every task gets its definition, made new or updated from its
// earlier one (first match by source kind and task id; the definition's own id,
// fingerprint, enqueue time and policy fields are kept); definitions whose task is gone
// are dropped. Sorted by `updatedAt` text, greatest first (stable). Run on a store the
// caller holds exclusively; never fails.
void sync_kestrix_job_definitions(store::AppStore& store);

// The same for one task (source kind "scheduled" or "long_cycle" and its id), on a store
// whose definitions were in step with their tasks before that task changed: the task's
// definition is made new or updated from its earlier one exactly as the whole sync
// would, put where the sync's order puts it, and dropped when the task is gone. The other
// definitions are left as they are. Falls back to the whole sync for another source kind
// or a task id used twice. `first_task`, when the caller has found it, is where the
// first task with this id is in its list: the tasks before it are not compared again.
void sync_kestrix_job_definition_of_task(store::AppStore& store, std::string_view source_kind, std::string_view task_id,
                                         std::optional<std::size_t> first_task = std::nullopt);

// Removes the "cooldown" entry of an object payload; anything else is left alone.
void clear_definition_cooldown(runtime_records::KestrixJobDefinitionRecord& definition);

}  // namespace vantor::job_definitions
