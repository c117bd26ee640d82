#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime_records/kestrix_state.h"
#include "store/app_store_fwd.h"

// Keeps the Kestrix project of an orchestration run in step with the runtime task that
// carried the run out. The caller holds the store write; nothing here locks, saves or
// emits.
namespace vantor::runtime::kestrix_orchestration {

// One skill-run object per non-blank string in each node's "skillIds" of the graph's
// "nodes", in node and list order: "agentId" and "nodeId" (the node's trimmed texts, ""
// when absent), "recordedAt" (now), "skillId" (trimmed), "status" and "taskId". A graph
// without a "nodes" array gives none.
std::vector<Json> skill_runs_from_graph(const Json& graph, std::string_view task_id, std::string_view task_status);

// Writes the project of runtime task `task_id` into the Kestrix state (replacing the one
// with the same id in place, keeping its `createdAt`, else appending), makes it the
// current project and, once the task has completed, failed or been cancelled, closes the
// team session bound to the task ("sourceTaskId") with its temporary members. Answers a
// copy of the project written; nothing, with the store untouched, for an unknown task, a
// task whose metadata "source" is not "kestrix-orchestrator" (trimmed) or one that names
// neither "projectId" nor "runId".
std::optional<runtime_records::KestrixProjectRecord> sync_kestrix_project_from_runtime_task(store::AppStore& store,
                                                                                 std::string_view task_id);

}  // namespace vantor::runtime::kestrix_orchestration
