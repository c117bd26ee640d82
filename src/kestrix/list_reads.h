#pragma once

// The Kestrix panel's lists, read whole from the store: the runner's scheduled and
// long-cycle tasks, the scheduler's job definitions and executions (each a JSON array in
// store order), and the content projects. Each is one read under the store lock; the
// only failure is a damaged lock.

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

Result<Json> list_kestrix_scheduled_tasks(const AppState& state);
Result<Json> list_kestrix_long_cycle_tasks(const AppState& state);
Result<Json> list_kestrix_job_definitions(const AppState& state);
Result<Json> list_kestrix_job_executions(const AppState& state);

// {"count", "items", "success": true}: the projects, most recently updated first. The
// order compares the `updatedAt` texts byte by byte (not as numbers), larger first;
// projects with equal texts keep their store order.
Result<Json> list_kestrix_projects(const AppState& state);

}  // namespace vantor::kestrix
