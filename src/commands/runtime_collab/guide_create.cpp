#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "commands/runtime_collab/frame.h"
#include "commands/runtime_collab/requests.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/coordinator.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::commands::runtime_collab {

namespace {

constexpr std::string_view kTeamPlanConfirmationRequired =
    "TEAM_PLAN_CONFIRMATION_REQUIRED: 创建 team 前必须先向用户列出团队成员和分工，并等待用户明确确认。"
    "确认后再调用本动作，并传入 userConfirmedTeamPlan=true。";

// What one guided creation made: the change payloads to announce, in the order they are
// sent, and the answer.
struct GuidedTeam {
  std::vector<Json> member_changes;
  std::vector<Json> task_changes;
  Json answer;
  Json session_change;
};

// The team is built only from a plan the user has seen and accepted.
bool team_plan_confirmed(const GuideCreateRequest& request) {
  const auto is_true = [](const Json& value) { return value.is_boolean() && value.get<bool>(); };
  if (request.user_confirmed_team_plan && is_true(*request.user_confirmed_team_plan)) return true;
  if (!request.metadata) return false;
  const auto confirmed = request.metadata->value.find("userConfirmedTeamPlan");
  return confirmed != request.metadata->value.end() && is_true(*confirmed);
}

// A copy of the object under `key` of a planned member or task, else an empty object.
Json object_field(const Json& plan, std::string_view key) {
  auto value = payload_field(plan, key);
  return value && value->is_object() ? std::move(*value) : Json::object();
}

Json session_request(const GuideCreateRequest& guide) {
  const std::string objective = guide.summary.value_or(guide.objective.value_or(guide.goal.value_or("协作任务")));
  const std::string title =
      guide.name.value_or(guide.title.value_or(std::string(trim_text(take_chars(objective, 48)))));

  Json metadata = guide.metadata ? guide.metadata->value : Json::object();
  metadata["surface"] = "team";
  metadata["autoOpen"] = guide.auto_open.value_or(true);
  metadata["source"] = "team_guide";
  metadata["userConfirmedTeamPlan"] = true;

  Json request = {{"metadata", std::move(metadata)},
                  {"objective", objective},
                  {"runtimeMode", "team"},
                  {"source", "team-guide"},
                  {"title", title}};
  if (guide.owner_session_id) request["ownerSessionId"] = *guide.owner_session_id;
  if (guide.workspace_root) request["workspaceRoot"] = *guide.workspace_root;
  return request;
}

Json member_request(const std::string& session_id, const Json& plan, std::string display_name, std::string role_id) {
  Json metadata = object_field(plan, "metadata");
  if (auto responsibility = payload_string(plan, "responsibility")) metadata["responsibility"] = *responsibility;
  metadata["source"] = "team_guide";
  auto capabilities = payload_field(plan, "capabilities");
  return Json{{"adapterKind", "internal"},
              {"backend", "vantor-runtime"},
              {"capabilities", capabilities ? std::move(*capabilities) : Json::array()},
              {"displayName", std::move(display_name)},
              {"metadata", std::move(metadata)},
              {"roleId", std::move(role_id)},
              {"sessionId", session_id},
              {"sourceKind", "team_guide"},
              {"status", "idle"}};
}

// The assignee of a planned task: its own memberId as given, else the member this
// request created under the named role or display name (the later one of a repeated key).
std::optional<std::string> planned_assignee(const Json& plan, const std::map<std::string, std::string>& members) {
  if (auto member_id = payload_string(plan, "memberId")) return member_id;
  const auto key = first_payload_string(plan, {"memberRoleId", "roleId", "memberName"});
  if (!key) return std::nullopt;
  const auto found = members.find(*key);
  if (found == members.end()) return std::nullopt;
  return found->second;
}

// The planned task at `path` ("tasks[0]") as the task it makes. The plan is the model's
// own object: a text or a priority of another kind is passed over, but a dependency list
// that is not a list of ids is refused, naming it, so no task starts before what it needs.
Result<runtime::collab_runtime::CollabTaskCreateRequest> task_request(const std::string& session_id, const Json& plan,
                                                                       const std::optional<std::string>& member_id,
                                                                       std::string_view path) {
  runtime::collab_runtime::CollabTaskCreateRequest request;
  request.session_id = session_id;
  request.title = payload_string(plan, "title");
  request.objective =
      first_payload_string(plan, {"objective", "description"}).value_or(request.title.value_or("执行协作任务"));
  request.description = payload_string(plan, "description");
  request.priority = json_whole_i64(json_member(&plan, "priority"));
  if (const Json* depends = json_member(&plan, "dependsOnTaskIds"); depends && !depends->is_null()) {
    std::string error;
    if (!record_io::read_request_field(*depends, request.depends_on_task_ids,
                                       record_io::request_field_path(path, "dependsOnTaskIds"), error)) {
      return fail(std::move(error));
    }
    runtime::collab_runtime::settle_request_texts(request.depends_on_task_ids);
  }
  request.member_id = member_id;
  Json metadata = object_field(plan, "metadata");
  metadata["source"] = "team_guide";
  request.metadata = record_io::JsonObject{std::move(metadata)};
  return request;
}

// Builds the whole team while the store lock is held. The first operation that fails
// ends it (the caller puts back what it made).
Result<GuidedTeam> build_guided_team(store::AppStore& store, const GuideCreateRequest& guide) {
  GuidedTeam team;
  auto request = runtime::collab_runtime::read_collab_session_request(session_request(guide));
  if (!request) return fail(std::move(request.error()));
  const auto created = runtime::collab_runtime::create_collab_session(store, *request);
  auto coordinator = runtime::collab_runtime::ensure_collab_session_coordinator(store, created.id);
  if (!coordinator) return fail(std::move(coordinator.error()));
  if (coordinator->created) {
    team.member_changes.push_back(collab_change_payload(coordinator->coordinator.session_id, "member",
                                                        write_record_value(coordinator->coordinator)));
  }
  const auto& session = coordinator->session;

  std::map<std::string, std::string> member_ids_by_key;
  std::size_t position = 0;
  for (const auto& planned : guide.members) {
    const Json& plan = planned.value;
    ++position;
    auto display_name = first_payload_string(plan, {"displayName", "name"});
    if (!display_name) continue;
    auto role_id = payload_string(plan, "roleId").value_or("member-" + std::to_string(position));
    auto member = runtime::collab_runtime::add_collab_member(
        store, member_request(session.id, plan, std::move(*display_name), std::move(role_id)));
    if (!member) return fail(std::move(member.error()));
    member_ids_by_key[member->role_id] = member->id;
    member_ids_by_key[member->display_name] = member->id;
    team.member_changes.push_back(collab_change_payload(member->session_id, "member", write_record_value(*member)));
  }
  const std::size_t member_count = team.member_changes.size() - (coordinator->created ? 1 : 0);

  std::size_t unassigned = 0;
  for (std::size_t index = 0; index < guide.tasks.size(); ++index) {
    const Json& plan = guide.tasks[index].value;
    const auto member_id = planned_assignee(plan, member_ids_by_key);
    if (!member_id) ++unassigned;
    auto request = task_request(session.id, plan, member_id, "tasks[" + std::to_string(index) + "]");
    if (!request) return fail(std::move(request.error()));
    auto task = runtime::collab_runtime::create_collab_task(store, *request);
    if (!task) return fail(std::move(task.error()));
    team.task_changes.push_back(collab_change_payload(task->session_id, "task", write_record_value(*task)));
  }

  team.answer = Json{{"memberCount", member_count},
                     {"name", session.title},
                     {"nextStep", "Team room opened automatically. End your turn now."},
                     {"route", {{"kestrixAction", "open-team"}, {"teamSessionId", session.id}, {"view", "kestrix"}}},
                     {"sessionId", session.id},
                     {"taskCount", team.task_changes.size()},
                     {"unassignedTaskCount", unassigned}};
  team.session_change = collab_change_payload(session.id, "session", write_record_value(session));
  return team;
}

// A team is made whole or not at all: a failure puts the collaboration records back as
// they were, so nothing half-made stays behind and a retry makes exactly one team.
// The steps change only these three lists.
Result<GuidedTeam> create_guided_team(store::AppStore& store, const GuideCreateRequest& guide) {
  auto sessions = store.collab_sessions;
  auto members = store.collab_members;
  auto tasks = store.collab_tasks;
  auto team = build_guided_team(store, guide);
  if (!team) {
    store.collab_sessions = std::move(sessions);
    store.collab_members = std::move(members);
    store.collab_tasks = std::move(tasks);
  }
  return team;
}

}  // namespace

Result<Json> guide_create_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto guide = read_team_request<GuideCreateRequest>(payload);
  if (!guide) return fail(std::move(guide.error()));
  if (!team_plan_confirmed(*guide)) return fail(std::string(kTeamPlanConfirmationRequired));
  auto team = saved_collab_store_change(state, [&](store::AppStore& store) { return create_guided_team(store, *guide); });
  if (!team) return fail(std::move(team.error()));
  for (Json& change : team->member_changes) emit_collab_change(app, kMemberChangedEvent, std::move(change));
  for (Json& change : team->task_changes) emit_collab_change(app, kTaskChangedEvent, std::move(change));
  emit_collab_change(app, kSessionChangedEvent, std::move(team->session_change));
  return std::move(team->answer);
}

}  // namespace vantor::commands::runtime_collab
