#pragma once

// The Kestrix scheduler's definition sync: one job definition per scheduled and per
// long-cycle task of the Kestrix state, kept in step with its task. It needs only the
// store, so it sits below the scheduler, where the legacy migration and the workspace
// loaders can run it after they replace the Kestrix state. The background-task list
// built from the definitions is in scheduler/background_tasks.h.

#include "store/app_store.h"

namespace vantor::scheduler {

// Rebuilds the store's `kestrixJobDefinitions`: the definitions without a source task
// stay as they are; every task gets its definition, made new or updated from its
// earlier one (first match by source kind and task id; the definition's own id,
// fingerprint, enqueue time and policy fields are kept); definitions whose task is gone
// are dropped. Sorted by `updatedAt` text, greatest first (stable). Run on a store the
// caller holds exclusively; never fails.
void sync_kestrix_job_definitions(AppStore& store);

// Removes the "cooldown" entry of an object payload; anything else is left alone.
void clear_definition_cooldown(runtime::types::KestrixJobDefinitionRecord& definition);

}  // namespace vantor::scheduler
