#pragma once

// Recording a confirmed Kestrix multi-agent content run: one runtime task that carries
// the plan, and a temporary team (collaboration session, one member per agent the graph
// uses, one task per graph node) that shows and drives the run.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/kestrix_orchestration/plan.h"
#include "runtime/kestrix_orchestration/records.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

inline constexpr std::string_view kTeamPlanNotConfirmed =
    "创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。确认后再传入 userConfirmedTeamPlan=true。";

// The agent ids of the plan's graph nodes in node order, each once at its first place.
std::vector<std::string> kestrix_plan_role_ids(const runtime::kestrix_orchestration::KestrixOrchestrationPlan& plan);

// Creates the team of a run in the store (the caller holds the store for writing): a
// "kestrix" session from "kestrix-orchestrator", one member per agent of the plan that
// runs a node (the first entry of an agent id wins), and one task per node, assigned to its agent's
// member and depending on the tasks of the node's earlier predecessors. Answers the
// session id and its snapshot. Fails with the collaboration runtime's error, "missing
// member for role <agent id>" or "created Kestrix team session could not be reloaded";
// what was made before a failure stays.
Result<std::pair<std::string, runtime_records::CollabSessionSnapshot>> create_kestrix_team_records(
    store::AppStore& store, const runtime::kestrix_orchestration::KestrixOrchestrationPlan& plan,
    const std::optional<std::string>& source_task_id);

// One store write: a pending runtime task of type "kestrix_orchestration" (mode
// "kestrix") carrying the plan in its metadata, then the run's team records. Answers
// {"graph", "runId", "runtimeTaskId", "sessionId" (the team session), "snapshot",
// "success", "task"}. On a team error that text is answered; the runtime task and the
// records made so far stay in memory, unsaved until the next saved change.
Result<Json> create_kestrix_orchestration_run_in_store(
    AppState& state, const runtime::kestrix_orchestration::KestrixOrchestrationPlan& plan,
    const std::optional<std::string>& session_id, std::string_view project_id);

// The request of "kestrix:orchestration-create-run": the plan's goal (as
// "kestrix:orchestration-plan" takes it), whether the user confirmed the team plan, and
// the optional chat session and project (trimmed).
struct KestrixOrchestrationRunRequest {
  runtime::kestrix_orchestration::KestrixOrchestrationPlanRequest plan;
  bool user_confirmed_team_plan = false;
  std::optional<std::string> session_id;
  std::optional<std::string> project_id;
};

// Reads that request once: "goal" / "task" / "message", "userConfirmedTeamPlan" (a JSON
// boolean, also taken inside "metadata", where it is the only key), "sessionId" and
// "projectId". Any other key, or a value of the wrong kind, is refused naming the
// field; an unconfirmed plan is refused with kTeamPlanNotConfirmed before the goal is
// looked at, and a missing goal with "goal is required".
Result<KestrixOrchestrationRunRequest> read_kestrix_orchestration_run_request(const Json& payload);

// The channel side of "kestrix:orchestration-create-run": builds the plan, its project
// defaulting to "kestrix-project:<runId>", and runs the store step.
Result<Json> create_kestrix_orchestration_run(AppState& state, const KestrixOrchestrationRunRequest& request);

}  // namespace vantor::kestrix
