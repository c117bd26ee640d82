/*
 * Turns a confirmed request for a multi-agent run into stored records and answers them as JSON.
 * The payload is read into a wire record, checked for the user's confirmation and reduced to a
 * plan request; the plan built from it then drives everything that is stored. Within one store
 * write a runtime task is made first, then a session, its members and one task per graph node,
 * each step using ids the step before it produced. An error ends the sequence at once and nothing
 * here undoes the earlier steps.
 */
#include "kestrix/orchestration_runs.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "kestrix/project_outputs.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "runtime/agent_engine.h"
#include "runtime/collab_runtime/coordinator.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime/kestrix_orchestration/plan.h"
#include "runtime/task_runtime.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::kestrix {
namespace {

namespace ko = runtime::kestrix_orchestration;

// Given as both limits when the finished session is reloaded. It bounds the snapshot in the
// answer, not the number of members or tasks that are created.
constexpr std::size_t kSnapshotLimit = 100;

// The request as it arrives, before any rule is applied. Every field is optional so that a missing
// goal passes this stage and is answered only after the confirmation check.
struct OrchestrationRunWire {
  std::optional<std::string> goal;
  std::optional<std::string> task;
  std::optional<std::string> message;
  // Taken as given: only the JSON boolean true confirms, and anything else (the text
  // "true", a number, a metadata that is no object) is answered with the request to ask
  // the user first, not with a type error the model would answer by resending `true`.
  std::optional<Json> user_confirmed_team_plan;
  // Searched for userConfirmedTeamPlan alone; nothing else in it reaches the plan or the stored
  // records.
  std::optional<Json> metadata;
  std::optional<std::string> session_id;
  std::optional<std::string> project_id;
};

// "note_architect_agent" -> "Note Architect Agent": every agent id is lower-case words
// joined by "_", and its member is named by those words capitalised.
std::string agent_display_name(std::string_view agent_id) {
  std::string name;
  bool word_start = true;
  for (const char c : agent_id) {
    if (c == '_') {
      name.push_back(' ');
      word_start = true;
      continue;
    }
    // A word that starts with something other than a lower-case ASCII letter is copied unchanged
    // and still counts as started, so "3d_agent" becomes "3d Agent".
    name.push_back(word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    word_start = false;
  }
  return name;
}

// The plan as the runtime task carries it; routing reads the same object. kestrixAgentSpecs lists
// every agent of the plan, also those without a node, while subagentRoles names only the agents
// that nodes use, so the two can differ in length.
Json run_metadata(const ko::KestrixOrchestrationPlan& plan, std::string_view project_id) {
  Json agent_entries = Json::array();
  for (const auto& agent : plan.agent_specs) agent_entries.push_back(ko::to_json(agent));
  Json skill_profiles = Json::array();
  for (const auto& profile : plan.skill_profiles) skill_profiles.push_back(ko::to_json(profile));
  return Json{{"forceMultiAgent", true},
              {"graphId", plan.graph.id},
              {"intent", "kestrix_orchestration"},
              {"kestrixAgentSpecs", std::move(agent_entries)},
              {"kestrixSkillProfiles", std::move(skill_profiles)},
              {"kestrixTaskGraph", ko::to_json(plan.graph)},
              {"preferredRole", "ops-coordinator"},
              {"projectId", project_id},
              {"releasePolicy", plan.release_policy},
              {"runId", plan.run_id},
              {"source", "kestrix-orchestrator"},
              {"subagentRoles", kestrix_plan_role_ids(plan)},
              {"temporaryTeam", true},
              {"useRealSubagents", true}};
}

// The skills are joined by ", " in node order: skills "outline" and "draft" with the schema "Note"
// give "使用 outline, draft 输出 Note".
std::string node_description(const ko::KestrixTaskNode& node) {
  std::string skills;
  for (const std::string& skill : node.skill_ids) {
    if (!skills.empty()) skills += ", ";
    skills += skill;
  }
  return "使用 " + skills + " 输出 " + node.output_schema;
}

}  // namespace

// The linear search keeps the order of first appearance, which a sorted set would lose: nodes run
// by b, a, b give [b, a]. The run metadata and the choice of members both use this list, so they
// name the same agents.
std::vector<std::string> kestrix_plan_role_ids(const ko::KestrixOrchestrationPlan& plan) {
  std::vector<std::string> roles;
  for (const auto& node : plan.graph.nodes) {
    std::string role(ko::to_text(node.agent_id));
    if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.push_back(std::move(role));
  }
  return roles;
}

// The order is fixed by the ids: members need the session's id, and tasks need the session's id, a
// member's id and the ids of earlier tasks. The two maps below translate the plan's own names into
// those stored ids.
Result<std::pair<std::string, runtime_records::CollabSessionSnapshot>> create_kestrix_team_records(
    store::AppStore& store, const ko::KestrixOrchestrationPlan& plan, const std::optional<std::string>& source_task_id) {
  // The session request goes through the reader for JSON payloads, and a refusal there returns
  // before this function has stored anything.
  auto request = runtime::collab_runtime::read_collab_session_request(
      Json{{"title", "Kestrix 临时创作团队"},
           {"objective", plan.graph.goal},
           {"runtimeMode", "kestrix"},
           {"source", "kestrix-orchestrator"},
           {"metadata",
            {{"runId", plan.run_id},
             {"graphId", plan.graph.id},
             {"sourceTaskId", optional_text_value(source_task_id)},
             {"temporaryTeam", true},
             {"releasePolicy", plan.release_policy}}}});
  if (!request) return fail(std::move(request.error()));
  const auto session = runtime::collab_runtime::create_collab_session(store, *request);

  const std::vector<std::string> used_agents = kestrix_plan_role_ids(plan);
  // Agent id to member id. It serves twice: to skip a repeated agent entry, and to find the
  // assignee of each node.
  std::map<std::string, std::string, std::less<>> member_of_agent;
  for (const auto& agent : plan.agent_specs) {
    const std::string agent_id(ko::to_text(agent.id));
    // An agent the graph never uses gets no member, so the team shows only those who have a task.
    if (std::find(used_agents.begin(), used_agents.end(), agent_id) == used_agents.end()) continue;
    if (member_of_agent.contains(agent_id)) continue;
    auto member = runtime::collab_runtime::add_collab_member(
        store, Json{{"sessionId", session.id},
                    {"displayName", agent_display_name(agent_id)},
                    {"roleId", agent_id},
                    {"sourceKind", "ephemeral_subagent_spec"},
                    {"backend", "kestrix-orchestrator"},
                    {"adapterKind", "internal"},
                    {"status", "idle"},
                    {"capabilities", agent.allowed_skills},
                    {"allowedTools", agent.allowed_tools},
                    {"metadata",
                     {{"temporary", true},
                      {"memoryScopes", agent.readable_memory_scopes},
                      {"outputSchema", agent.output_schema}}}});
    if (!member) return fail(member.error());
    member_of_agent.emplace(agent_id, member->id);
  }

  // Node id to task id, filled as the tasks are made. With nodes in the order a, c, b and edges
  // a->c and b->c, the task of c depends on a alone, because b has no task when c is created. The
  // plan's node order therefore decides which dependencies are kept.
  std::map<std::string, std::string, std::less<>> task_of_node;
  for (const auto& node : plan.graph.nodes) {
    const std::string agent_id(ko::to_text(node.agent_id));
    const auto member = member_of_agent.find(agent_id);
    // Reached when a node names an agent that has no entry in the plan's agent_specs. The session,
    // the members and the tasks of earlier nodes are already stored by then.
    if (member == member_of_agent.end()) return fail("missing member for role " + agent_id);
    // The texts as a read request has them: trimmed, a blank one absent.
    runtime::collab_runtime::CollabTaskCreateRequest node_task;
    node_task.session_id = session.id;
    node_task.member_id = member->second;
    node_task.title = normalize_optional_string(node.title);
    // The separator keeps this text from being blank, so the objective is set even for a node
    // without a title.
    node_task.objective = normalize_optional_string(node.title + "：" + plan.graph.goal);
    node_task.description = normalize_optional_string(node_description(node));
    node_task.status = "todo";
    node_task.priority = node.agent_id == ko::KestrixAgentId::review_agent ? 1 : 0;
    node_task.task_type = "kestrix_orchestration_node";
    // Only predecessors listed before the node have a task yet; the others are dropped.
    for (const auto& edge : plan.graph.edges) {
      if (edge.to != node.id) continue;
      if (const auto task = task_of_node.find(edge.from); task != task_of_node.end()) {
        node_task.depends_on_task_ids.push_back(task->second);
      }
    }
    // Every node task points back to the one runtime task that carries the plan; without a source
    // task the link stays absent.
    node_task.runtime_task_id = normalize_optional_string(source_task_id);
    node_task.metadata = record_io::JsonObject{Json{{"runId", plan.run_id},
                                                    {"graphId", plan.graph.id},
                                                    {"nodeId", node.id},
                                                    {"agentId", agent_id},
                                                    {"skillIds", node.skill_ids},
                                                    {"requiredArtifacts", node.required_artifacts},
                                                    {"outputSchema", node.output_schema},
                                                    {"temporaryTeam", true}}};
    auto task = runtime::collab_runtime::create_collab_task(store, node_task);
    if (!task) return fail(task.error());
    task_of_node.emplace(node.id, task->id);
  }

  // Loaded after the last task, since the session record returned at creation predates the members
  // and tasks.
  auto snapshot = runtime::collab_runtime::collab_session_snapshot(store, session.id, kSnapshotLimit, kSnapshotLimit);
  if (!snapshot) return fail("created Kestrix team session could not be reloaded");
  return std::pair{session.id, std::move(*snapshot)};
}

Result<Json> create_kestrix_orchestration_run_in_store(AppState& state, const ko::KestrixOrchestrationPlan& plan,
                                                       const std::optional<std::string>& session_id,
                                                       std::string_view project_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    Json metadata = run_metadata(plan, project_id);
    // The route has to be worked out before the next call, which moves the metadata away.
    const auto route = runtime::agent_engine::runtime_direct_route_record("kestrix", plan.graph.goal, metadata);
    // session_id is the session the caller passed in. It is not the team session, which is created
    // below and answered as "sessionId".
    const auto task = runtime::task_runtime::store_runtime_task(store, "kestrix_orchestration", "kestrix", session_id,
                                                                plan.graph.goal, route, std::move(metadata));
    // The runtime task must exist by now, because its id goes into the session's metadata and into
    // each node task.
    auto team = create_kestrix_team_records(store, plan, task.id);
    if (!team) return fail(team.error());
    return Json{{"success", true},
                {"runId", plan.run_id},
                {"runtimeTaskId", task.id},
                {"sessionId", team->first},
                {"graph", ko::to_json(plan.graph)},
                {"snapshot", write_record_value(team->second)},
                {"task", write_record_value(task)}};
  });
}

}  // namespace vantor::kestrix

namespace vantor {

// No key is required at this level; the goal's presence is checked later by
// kestrix_orchestration_goal.
VANTOR_RECORD(kestrix::OrchestrationRunWire, "KestrixOrchestrationRunRequest",
    optional("goal", &R::goal), optional("task", &R::task), optional("message", &R::message),
    optional("userConfirmedTeamPlan", &R::user_confirmed_team_plan), optional("metadata", &R::metadata),
    optional("sessionId", &R::session_id), optional("projectId", &R::project_id));

}  // namespace vantor

namespace vantor::kestrix {

Result<KestrixOrchestrationRunRequest> read_kestrix_orchestration_run_request(const Json& payload) {
  auto wire = record_io::read_request<OrchestrationRunWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  // The type is tested before get<bool>(), which throws on any other JSON type. A null pointer,
  // meaning the key was not sent, counts as not confirmed.
  auto is_true = [](const Json* value) { return value && value->is_boolean() && value->get<bool>(); };
  const Json* in_metadata = nullptr;
  if (wire->metadata && wire->metadata->is_object()) {
    auto found = wire->metadata->find("userConfirmedTeamPlan");
    // Points into wire->metadata, so that value must stay unchanged until the confirmation has
    // been decided.
    if (found != wire->metadata->end()) in_metadata = &*found;
  }
  // Either place is enough: a true inside the metadata confirms even when the top-level value is
  // false or missing.
  const bool confirmed = is_true(wire->user_confirmed_team_plan ? &*wire->user_confirmed_team_plan : nullptr) ||
                         is_true(in_metadata);
  if (!confirmed) return fail(std::string(kTeamPlanNotConfirmed));
  auto plan = ko::kestrix_orchestration_goal(wire->goal, wire->task, wire->message);
  if (!plan) return fail(plan.error());
  KestrixOrchestrationRunRequest request;
  request.plan = std::move(*plan);
  // Only a confirmed request gets this far, so a request from this reader carries true here.
  request.user_confirmed_team_plan = true;
  request.session_id = normalize_optional_string(std::move(wire->session_id));
  request.project_id = normalize_optional_string(std::move(wire->project_id));
  return request;
}

Result<Json> create_kestrix_orchestration_run(AppState& state, const KestrixOrchestrationRunRequest& request) {
  // Tested again because the struct can also be filled without the reader, and its flag starts as
  // false.
  if (!request.user_confirmed_team_plan) return fail(std::string(kTeamPlanNotConfirmed));
  const auto plan = ko::plan_kestrix_orchestration(request.plan);
  // The plan must be built first, as its run id supplies the default: run id "r1" gives
  // "kestrix-project:r1".
  const std::string project_id = request.project_id.value_or("kestrix-project:" + plan.run_id);
  return create_kestrix_orchestration_run_in_store(state, plan, request.session_id, project_id);
}

}  // namespace vantor::kestrix
