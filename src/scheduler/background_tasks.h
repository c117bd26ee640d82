#pragma once

// The background-task list: the one flat view of all background work the user sees.
// Built on request from the store (job definitions with their latest live execution,
// executions whose definition is gone, runtime tasks); never stored.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::scheduler {

// One item of the list: a JSON object with the keys "archivedAt", "attemptCount",
// "cancelReason", "completedAt", "contextId", "createdAt", "deadLetteredAt",
// "definitionId", "error", "executionId", "id", "kind", "latestText", "phase",
// "rollbackState", "sessionId", "sourceTaskId", "status", "summary", "title", "turns",
// "updatedAt", "workerLastHeartbeatAt", "workerMode" and "workerState".
using BackgroundTaskItem = Json;

// One checkpoint of a runtime task as a turn of its item.
struct BackgroundTaskTurn {
  std::string at;  // RFC 3339, or the decimal milliseconds when no date can show them
  std::string id;
  std::string source;  // always "system"
  std::string text;
};
Json to_json(const BackgroundTaskTurn& turn);

// The whole list, newest "updatedAt" text first (byte order, stable): one item per job
// definition, one per live execution whose definition is gone (its latest only), one per
// runtime task other than "media-followup". Items carry their turns only when
// `include_turns` is set. Reads the store only; the caller holds it. Never fails.
std::vector<BackgroundTaskItem> derived_background_tasks_internal(const store::AppStore& store, bool include_turns);

// The item of one runtime task; with `include_turns`, up to its 12 newest checkpoints,
// newest first.
BackgroundTaskItem runtime_task_background_projection(const runtime_records::RuntimeTask& task, bool include_turns);

// The display phase of an execution status or worker state: "queued", "failed",
// "completed", "cancelled", or "thinking" for anything else.
std::string_view background_phase_from_status(std::string_view status);

namespace job_runtime {

// The display status of an execution status or worker state: "completed", "failed",
// "cancelled", or "running" for anything else.
std::string_view background_status_from_execution_status(std::string_view status);

}  // namespace job_runtime

}  // namespace vantor::scheduler
