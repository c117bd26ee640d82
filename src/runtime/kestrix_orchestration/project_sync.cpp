/*
 * Copies the state of an orchestrator's runtime task into a Kestrix project record and closes the
 * team once the task has ended. The sync finds the task, settles the project id, gathers graph,
 * outputs, artifacts and checkpoints, and only then writes to the store. Checks that can refuse
 * the task come before the first write, so a refusal changes nothing. Project, session and members
 * are linked by ids, with the session found through its metadata.
 */
#include "runtime/kestrix_orchestration/project_sync.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/payload.h"
#include "runtime/kestrix_orchestration/learning_candidates.h"
#include "store/app_store.h"

namespace vantor::runtime::kestrix_orchestration {

namespace {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabSessionRecord;
using runtime_records::KestrixProjectRecord;
using runtime_records::RuntimeTask;

// Serves both as the mark a task must carry to be synced and as the "source" written into the
// project's metadata.
constexpr std::string_view kOrchestratorSource = "kestrix-orchestrator";

// The outputs of every "subagent-orchestration" artifact, one flat list in task order.
std::vector<Json> orchestration_outputs(const RuntimeTask& task) {
  std::vector<Json> outputs;
  for (const auto& artifact : task.artifacts) {
    // Artifacts that do not have the expected shape are skipped without an error. Two fitting
    // artifacts with 2 and 3 outputs give one list of 5.
    if (artifact.type != "subagent-orchestration" || !artifact.payload || !artifact.payload->is_object()) continue;
    const auto found = artifact.payload->find("outputs");
    if (found == artifact.payload->end() || !found->is_array()) continue;
    outputs.insert(outputs.end(), found->begin(), found->end());
  }
  return outputs;
}

// The first team session made for this task, found by its metadata "sourceTaskId".
CollabSessionRecord* bound_team_session(store::AppStore& store, std::string_view task_id) {
  for (auto& session : store.collab_sessions) {
    if (!session.metadata) continue;
    // A missing "sourceTaskId" is an empty optional, which never equals a task id. The pointer
    // answered refers into the store's session list and must not be kept across changes to that
    // list.
    if (payload_string(*session.metadata, "sourceTaskId") == task_id) return &session;
  }
  return nullptr;
}

// Only a JSON true counts: the text "true", the number 1 or missing metadata leaves the member
// permanent, and close_team_records then passes it by.
bool is_temporary_member(const CollabMemberRecord& member) {
  if (!member.metadata || !member.metadata->is_object()) return false;
  const auto found = member.metadata->find("temporary");
  return found != member.metadata->end() && found->is_boolean() && found->get<bool>();
}

// An ended run ends its team: the session takes the task's status word, its temporary
// members end "completed" or "failed".
void close_team_records(store::AppStore& store, std::string_view session_id, const RuntimeTask& task) {
  const auto session = std::find_if(store.collab_sessions.begin(), store.collab_sessions.end(),
                                    [&](const CollabSessionRecord& candidate) { return candidate.id == session_id; });
  if (session != store.collab_sessions.end()) {
    // The end time is copied even when the task has none, which clears the session's own; the
    // members below are treated differently.
    session->status = task.status;
    session->completed_at = task.completed_at;
    session->updated_at = task.updated_at;
  }
  // Members know only two endings, so a cancelled task leaves its session "cancelled" but its
  // temporary members "failed".
  const std::string member_status = task.status == "completed" ? "completed" : "failed";
  for (auto& member : store.collab_members) {
    if (member.session_id != session_id || !is_temporary_member(member)) continue;
    member.status = member_status;
    // A task without an end time does not wipe the member's last activity.
    if (task.completed_at) member.last_activity_at = task.completed_at;
    member.updated_at = task.updated_at;
  }
}

}  // namespace

std::vector<Json> skill_runs_from_graph(const Json& graph, std::string_view task_id, std::string_view task_status) {
  std::vector<Json> runs;
  if (!graph.is_object()) return runs;
  const auto nodes = graph.find("nodes");
  if (nodes == graph.end() || !nodes->is_array()) return runs;
  for (const Json& node : *nodes) {
    if (!node.is_object()) continue;
    // A node without an id or agent still gives its runs, with "" in that place; only a missing or
    // malformed "skillIds" drops the node.
    const std::string node_id = payload_string(node, "id").value_or("");
    const std::string agent_id = payload_string(node, "agentId").value_or("");
    const auto skill_ids = node.find("skillIds");
    if (skill_ids == node.end() || !skill_ids->is_array()) continue;
    for (const Json& skill : *skill_ids) {
      const auto skill_id = payload_value_as_string(skill);
      if (!skill_id) continue;
      // The status is that of the whole task, not of the node, so all runs of one call share it.
      // Skill ids are not merged: ["a", "b", "a"] on one node gives three runs.
      runs.push_back(Json{{"agentId", agent_id},
                          {"nodeId", node_id},
                          {"recordedAt", now_iso()},
                          {"skillId", *skill_id},
                          {"status", std::string(task_status)},
                          {"taskId", std::string(task_id)}});
    }
  }
  return runs;
}

std::optional<KestrixProjectRecord> sync_kestrix_project_from_runtime_task(store::AppStore& store, std::string_view task_id) {
  const auto found = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                                  [&](const RuntimeTask& candidate) { return candidate.id == task_id; });
  if (found == store.runtime_tasks.end()) return std::nullopt;
  // A copy, so the metadata reference below stays valid to the end of the function, whatever
  // happens to the store's lists.
  const RuntimeTask task = *found;
  if (!task.metadata || payload_string(*task.metadata, "source") != kOrchestratorSource) return std::nullopt;
  const Json& metadata = *task.metadata;

  const auto run_id = payload_string(metadata, "runId");
  std::string project_id;
  // An explicit project id wins. Otherwise the run id decides: "kestrix-run-5" gives
  // "kestrix-project:kestrix-run-5", so repeated syncs of one run reach the same project.
  if (auto named = payload_string(metadata, "projectId")) {
    project_id = std::move(*named);
  } else if (run_id) {
    project_id = "kestrix-project:" + *run_id;
  } else {
    return std::nullopt;
  }

  // Without a stored graph the empty object stands in, which leads to no skill runs.
  Json graph = Json::object();
  if (const auto stored_graph = metadata.find("kestrixTaskGraph"); stored_graph != metadata.end()) graph = *stored_graph;

  CollabSessionRecord* session = bound_team_session(store, task.id);
  std::optional<std::string> session_id;
  // The id is copied out here, and close_team_records later looks the session up again by it.
  if (session) session_id = session->id;

  std::vector<Json> outputs = orchestration_outputs(task);

  KestrixProjectRecord project;
  project.id = project_id;
  // A task without a goal shows its own id instead.
  project.goal = task.goal.value_or(task.id);
  project.platform = payload_string(graph, "platform");
  project.task_type = task.task_type;
  project.status = task.status;
  project.run_id = run_id;
  project.graph_id = payload_string(metadata, "graphId");
  project.runtime_task_id = task.id;
  project.collab_session_id = session_id;
  project.content_format = payload_string(graph, "contentFormat");
  // The first artifact that has a path supplies the project's path; later paths appear only within
  // the artifacts list.
  for (const auto& artifact : task.artifacts) {
    if (artifact.path) {
      project.artifact_path = artifact.path;
      break;
    }
  }
  for (const auto& artifact : task.artifacts) project.artifacts.push_back(write_record_value(artifact));
  for (const auto& checkpoint : task.checkpoints) project.checkpoints.push_back(write_record_value(checkpoint));
  // Both lists are rebuilt from the task and replace the earlier ones, so syncing again does not
  // pile up entries. The candidates must be drawn before outputs is moved into the metadata below.
  project.learning_candidates = learning_candidates_from_outputs(outputs, task.id);
  project.skill_runs = skill_runs_from_graph(graph, task.id, task.status);

  // One clock reading serves both project times, so a new project has equal created_at and
  // updated_at.
  const std::string stamp = now_iso();
  project.metadata = Json{{"source", kOrchestratorSource},
                          {"kestrixTaskGraph", graph},
                          {"orchestrationOutputs", Json(std::move(outputs))},
                          {"runtimeTaskStatus", task.status},
                          {"runtimeTaskError", task.last_error ? Json(*task.last_error) : Json(nullptr)}};
  project.updated_at = stamp;

  auto& projects = store.kestrix_state.projects;
  const auto existing = std::find_if(projects.begin(), projects.end(),
                                     [&](const KestrixProjectRecord& candidate) { return candidate.id == project_id; });
  if (existing != projects.end()) {
    // The old record is overwritten whole; its creation time is the one value carried over, with
    // the current stamp used if it had none.
    project.created_at = existing->created_at.value_or(stamp);
    *existing = project;
  } else {
    project.created_at = stamp;
    projects.push_back(project);
  }
  store.kestrix_state.current_project_id = project_id;

  // Other statuses leave the team as it is, and without a bound session no member is touched,
  // since members are found by session id.
  if (session_id && (task.status == "completed" || task.status == "failed" || task.status == "cancelled")) {
    close_team_records(store, *session_id, task);
  }
  return project;
}

}  // namespace vantor::runtime::kestrix_orchestration
