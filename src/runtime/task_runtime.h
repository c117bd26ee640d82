#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "runtime_records/runtime_task.h"
#include "store/app_store_fwd.h"

// Building and updating runtime tasks: a routed request becomes a task with its step
// graph and first checkpoint; nodes move through their statuses with their times;
// node changes and checkpoints are collected in the caller's lists so the caller can
// announce them after releasing the store lock. Nothing here locks, reads or writes
// files, or fails: whoever hands in records that live in the store holds its lock.
namespace vantor::runtime::task_runtime {

// A node change to announce later as "runtime:task-node-changed".
struct RuntimeNodeChange {
  std::string node_id;
  std::string status;
  std::optional<std::string> summary;
  std::optional<std::string> error;

  bool operator==(const RuntimeNodeChange&) const = default;
};

// A saved checkpoint to announce later as "runtime:checkpoint".
struct SavedRuntimeCheckpoint {
  std::string checkpoint_type;
  std::string summary;
  std::optional<Json> payload;

  bool operator==(const SavedRuntimeCheckpoint&) const = default;
};

// A node with status "pending" and no times, summary or error.
runtime_records::RuntimeNode pending_node(std::string id, std::string type, std::string title);

// A new task ("task-<ms>") for the route: intent and role from the route, current node
// "plan", the standard graph (with "spawn_agents", "handoff" and "review" when the
// route asks for several agents or a long-running task) and one "route" checkpoint.
// Nothing is stored.
runtime_records::RuntimeTask create_runtime_task(std::string task_type, std::string status,
                                       std::string runtime_mode,
                                       std::optional<std::string> owner_session_id,
                                       std::optional<std::string> goal,
                                       const runtime_records::IntentRoute& route,
                                       std::optional<Json> metadata);

// Creates a "pending" task and appends its "created" trace and the task to the store;
// returns the task (equal to the stored copy). Run inside a store write.
runtime_records::RuntimeTask store_runtime_task(store::AppStore& store, std::string task_type, std::string runtime_mode,
                                      std::optional<std::string> owner_session_id,
                                      std::optional<std::string> goal,
                                      const runtime_records::IntentRoute& route, std::optional<Json> metadata);

// Status "running", `updatedAt` now, `startedAt` now unless already set, current node
// "plan", and the "plan" node running with the summary.
void mark_task_running(runtime_records::RuntimeTask& task, std::string summary);

// Sets the status of the first node with this id: "running" stamps its start once;
// "completed", "failed" and "skipped" stamp its completion every time; a given summary
// or error replaces the old one. An unknown id changes nothing.
void set_runtime_graph_node(std::vector<runtime_records::RuntimeNode>& graph, std::string_view node_id,
                            std::string status, std::optional<std::string> summary,
                            std::optional<std::string> error);

// `set_runtime_graph_node`, then the change is added to `changes` (even for an unknown id).
void record_runtime_node(std::vector<runtime_records::RuntimeNode>& graph, std::vector<RuntimeNodeChange>& changes,
                         std::string node_id, std::string status, std::optional<std::string> summary,
                         std::optional<std::string> error);

// Adds the checkpoint to `saved` and to the task's checkpoints; `updatedAt` is untouched.
void record_runtime_checkpoint(runtime_records::RuntimeTask& task, std::vector<SavedRuntimeCheckpoint>& saved,
                               runtime_records::RuntimeCheckpoint checkpoint);

// The sub-agent roles that work on a route (its JSON object), in order; never empty.
std::vector<std::string> role_sequence_for_route(const Json& route);

// What the slow half of a task resume gathered (route, sub-agent results, reviewer
// verdicts) for the locked half to write into the task.
struct PreparedTaskResumeExecution {
  runtime_records::IntentRoute route;
  Json route_value;
  std::optional<Json> orchestration;
  std::optional<Json> repair_plan;
  std::optional<Json> repair_pass;
  bool orchestration_rejected = false;
  bool repair_rejected = false;

  // Both the orchestration and its repair pass were turned down by the reviewer.
  bool blocked() const { return orchestration_rejected && repair_rejected; }
};

// What the locked half wrote, for announcing after the lock is gone, and the answer.
struct AppliedTaskResumeExecution {
  std::vector<RuntimeNodeChange> node_changes;
  std::vector<SavedRuntimeCheckpoint> checkpoint_events;
  Json response;
};

// Writes a resume's outcome into the task with this id (run inside a store write):
// route, nodes, artifacts, checkpoints, work items, final status and traces. An
// unknown id changes nothing and answers {"error": "任务不存在", "success": false}.
AppliedTaskResumeExecution apply_task_resume_execution(store::AppStore& store, std::string_view task_id,
                                                       const PreparedTaskResumeExecution& prepared,
                                                       std::optional<runtime_records::RuntimeArtifact> saved_artifact);

}  // namespace vantor::runtime::task_runtime
