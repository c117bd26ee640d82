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
#include "runtime/kestrix_orchestration/records.h"
#include "runtime/types/collab.h"

namespace vantor {
class AppState;
struct AppStore;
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
Result<std::pair<std::string, runtime::types::CollabSessionSnapshot>> create_kestrix_team_records(
    AppStore& store, const runtime::kestrix_orchestration::KestrixOrchestrationPlan& plan,
    const std::optional<std::string>& source_task_id);

// One store write: a pending runtime task of type "kestrix_orchestration" (mode
// "kestrix") carrying the plan in its metadata, then the run's team records. Answers
// {"graph", "runId", "runtimeTaskId", "sessionId" (the team session), "snapshot",
// "success", "task"}. On a team error that text is answered; the runtime task and the
// records made so far stay in memory, unsaved until the next saved change.
Result<Json> create_kestrix_orchestration_run_in_store(
    AppState& state, const runtime::kestrix_orchestration::KestrixOrchestrationPlan& plan,
    const std::optional<std::string>& session_id, std::string_view project_id);

// The channel side of "kestrix:orchestration-create-run": refuses with
// kTeamPlanNotConfirmed unless "userConfirmedTeamPlan" (or the same key inside
// "metadata") is JSON true; builds the plan (its error is answered); reads the optional
// "sessionId" and "projectId" (default "kestrix-project:<runId>"); runs the store step.
Result<Json> create_kestrix_orchestration_run(AppState& state, const Json& payload);

}  // namespace vantor::kestrix
