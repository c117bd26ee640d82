#include "runtime/subagents/child_persistence.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime.h"
#include "runtime/collab_runtime/reports.h"
#include "runtime/task_runtime.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::spawner {
namespace {

using runtime_records::IntentRoute;
using runtime_records::RuntimeTask;
using types::SubAgentConfig;
using types::SubAgentOutput;
using types::SubAgentSpawnResult;

Json persisted_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class Record>
bool holds_record_id(const std::vector<Record>& records, const std::string& id) {
  return std::any_of(records.begin(), records.end(), [&](const Record& record) { return record.id == id; });
}

// Gives a record made with a clock id a fresh one when its list already holds that id,
// so the lookups by id that take the first match still find every record.
template <class Record>
void keep_id_unique(const std::vector<Record>& records, Record& record, std::string_view prefix) {
  if (!holds_record_id(records, record.id)) return;
  record.id = fresh_record_id(prefix, [&](const std::string& id) { return holds_record_id(records, id); });
}

void complete_child_task(RuntimeTask& task, const SubAgentSpawnResult& spawn, const IntentRoute& route,
                         const SubAgentConfig& config, const SubAgentOutput& output, std::string_view answer) {
  task.status = "completed";
  task.updated_at = now_i64();
  task.completed_at = now_i64();
  task.current_node = "review";
  task.aggregation_status = "completed";

  // The node change is announced by the child's run, not from inside the store write.
  std::vector<runtime::task_runtime::RuntimeNodeChange> changes;
  runtime::task_runtime::record_runtime_node(task.graph, changes, "plan", "completed", route.reasoning,
                                             std::nullopt);

  auto artifact = runtime_records::RuntimeArtifact::create(
      "subagent-output", "Subagent Output \u00B7 " + config.role_id, std::nullopt,
      Json{{"roleId", config.role_id}, {"runtimeId", spawn.child_runtime_id}},
      Json{{"approved", output.approved},
           {"artifact", persisted_text(output.artifact)},
           {"handoff", persisted_text(output.handoff)},
           {"issues", output.issues},
           {"learningCandidates", output.learning_candidates},
           {"rawResponse", std::string(answer)},
           {"risks", output.risks},
           {"summary", output.summary}});
  keep_id_unique(task.artifacts, artifact, "artifact");
  task.artifacts.push_back(std::move(artifact));

  auto checkpoint = runtime_records::RuntimeCheckpoint::create(
      "subagent.output", "review", output.summary,
      Json{{"approved", output.approved},
           {"childSessionId", spawn.child_session_id},
           {"childTaskId", spawn.child_task_id},
           {"learningCandidates", output.learning_candidates},
           {"roleId", config.role_id}});
  keep_id_unique(task.checkpoints, checkpoint, "task-checkpoint");
  task.checkpoints.push_back(std::move(checkpoint));
}

// The completion report of the child's team member and the review docket for its claim;
// the new docket's id, or nothing when either step was refused.
std::optional<std::string> file_team_completion(store::AppStore& store, const std::string& collab_session_id,
                                                const std::string& member_id, const std::string& team_task_id,
                                                const SubAgentSpawnResult& spawn, const SubAgentConfig& config,
                                                const SubAgentOutput& output) {
  const std::string handoff = output.handoff.value_or("");
  const Json artifacts = output.artifact ? Json::array({Json{{"content", *output.artifact},
                                                             {"label", config.role_id + " output"},
                                                             {"type", "text"}}})
                                         : Json::array();
  const Json claim{{"handoff", handoff},         {"memberId", member_id},      {"risks", output.risks},
                   {"sessionId", collab_session_id}, {"status", "completed"},  {"summary", output.summary},
                   {"taskId", team_task_id}};
  const Json report{
      {"artifacts", artifacts},
      {"memberId", member_id},
      {"memberStatus", "review"},
      {"nextAction", handoff},
      {"payload",
       {{"approved", output.approved},
        {"childSessionId", spawn.child_session_id},
        {"childTaskId", spawn.child_task_id},
        {"completionClaim", claim},
        {"issues", output.issues},
        {"risks", output.risks},
        {"roleId", config.role_id}}},
      {"reportType", "completion"},
      {"sessionId", collab_session_id},
      {"status", "waiting_for_review"},
      {"summary", output.summary},
      {"taskId", team_task_id},
  };
  if (!collab_runtime::submit_collab_report(store, report)) return std::nullopt;

  const Json docket{
      {"artifactRefs",
       output.artifact ? Json::array({"subagent-output:" + spawn.child_task_id}) : Json::array()},
      {"body", output.summary + "\n\nhandoff: " + handoff},
      {"createdByAgentId", config.role_id},
      {"decisionType", "completion_review"},
      {"evidenceRefs", Json::array({Json{{"childSessionId", spawn.child_session_id},
                                         {"childTaskId", spawn.child_task_id},
                                         {"issues", output.issues},
                                         {"kind", "subagent_output"},
                                         {"risks", output.risks},
                                         {"roleId", config.role_id}}})},
      {"priority", output.approved ? "normal" : "high"},
      {"proposedAction",
       {{"kind", "collab_task_completion"},
        {"onDecisionTaskStatus", {{"approved", "completed"}, {"changes_requested", "claimed"}, {"rejected", "failed"}}}}},
      {"riskLevel", output.risks.empty() ? "normal" : "medium"},
      {"sessionId", collab_session_id},
      {"sourceId", spawn.child_task_id},
      {"sourceKind", "subagent_completion"},
      {"summary", output.summary},
      {"taskId", team_task_id},
      {"title", "验收 " + config.role_id + " 的完成声明"},
  };
  auto request = collab_runtime::read_review_docket_request(docket);
  if (!request) return std::nullopt;
  auto created = collab_runtime::create_review_docket(store, *request);
  if (!created) return std::nullopt;
  return created->id;
}

}  // namespace

Result<void> persist_child_execution(AppState& state, const state::AppHandle& app, const SubAgentSpawnResult& spawn,
                                     const IntentRoute& route, const SubAgentConfig& config,
                                     const SubAgentOutput& output, std::string_view answer) {
  auto docket_id = persistence::with_store_mut(state, [&](store::AppStore& store) -> std::optional<std::string> {
    runtime_records::SessionCheckpointRecord checkpoint;
    checkpoint.id = fresh_record_id(
        "checkpoint", [&](const std::string& id) { return holds_record_id(store.session_checkpoints, id); });
    checkpoint.session_id = spawn.child_session_id;
    checkpoint.runtime_id = spawn.child_runtime_id;
    checkpoint.source_task_id = spawn.child_task_id;
    checkpoint.checkpoint_type = "runtime.route";
    checkpoint.summary = route.reasoning;
    checkpoint.payload = route.into_value();
    checkpoint.created_at = now_i64();
    store.session_checkpoints.push_back(std::move(checkpoint));

    auto task = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                             [&](const RuntimeTask& record) { return record.id == spawn.child_task_id; });
    if (task != store.runtime_tasks.end()) complete_child_task(*task, spawn, route, config, output, answer);

    store.runtime_task_traces.push_back(runtime_records::RuntimeTrace::create(
        spawn.child_task_id, spawn.child_runtime_id, std::nullopt, config.parent_task_id, "review", "completed",
        Json{{"childSessionId", spawn.child_session_id}, {"roleId", config.role_id}, {"summary", output.summary}}));

    if (!config.collab_session_id || !spawn.collab_member_id || !spawn.collab_task_id) return std::nullopt;
    return file_team_completion(store, *config.collab_session_id, *spawn.collab_member_id, *spawn.collab_task_id,
                                spawn, config, output);
  });
  if (!docket_id) return fail(std::move(docket_id.error()));
  // Announced once the write is whole; the event type writes no trace line, so it would
  // also be safe under the lock.
  if (*docket_id) {
    events::emit_runtime_event_with_lineage(app, "runtime:review-docket-changed", *config.collab_session_id,
                                            *spawn.collab_task_id, std::nullopt, std::nullopt,
                                            Json{{"docketId", **docket_id}, {"sourceKind", "subagent_completion"}});
  }
  return {};
}

}  // namespace vantor::runtime::subagents::spawner
