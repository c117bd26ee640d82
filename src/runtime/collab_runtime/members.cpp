/*
 * Turns JSON payloads into settled requests and uses them to add, rename, shut down and list the
 * members of a collaboration session held in the store. Reading and acting are separate steps: a
 * reader yields a request with blank texts already absent, and the action checks its ids before it
 * writes anything. Adding builds the whole record aside, with agent card and task plan in its
 * metadata, and appends it last. Rename and shutdown share one lookup and edit the stored record
 * in place. The writing actions stamp member and session with one clock reading and return a copy
 * of the member.
 */
#include "runtime/collab_runtime/members.h"

#include <algorithm>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/request_reading.h"
#include "runtime/collab_runtime/role_profiles.h"
#include "runtime/collab_runtime/sessions.h"
#include "store/app_store.h"

namespace vantor {

// The keys from "oneLine" on, with "userConfirmedTeamPlan" before them left aside, bind to fields
// inherited from MemberCardOverrides. The list fields are plain vectors, so a missing list and an
// empty one look the same to the code that adds the member.
VANTOR_RECORD(runtime::collab_runtime::CollabMemberAddRequest, "CollabMemberAddRequest",
    optional("sessionId", &R::session_id), optional("displayName", &R::display_name),
    optional("name", &R::name), optional("roleId", &R::role_id), defaulted("capabilities", &R::capabilities),
    defaulted("allowedTools", &R::allowed_tools), optional("sourceKind", &R::source_kind),
    optional("backend", &R::backend), optional("adapterKind", &R::adapter_kind),
    optional("status", &R::status), optional("currentTaskId", &R::current_task_id),
    optional("conversationId", &R::conversation_id), optional("runtimeId", &R::runtime_id),
    optional("desiredModelConfig", &R::desired_model_config),
    optional("currentModelConfig", &R::current_model_config),
    optional("progressIntervalMs", &R::progress_interval_ms),
    optional("reportIntervalSeconds", &R::report_interval_seconds), optional("metadata", &R::metadata),
    optional("advisorId", &R::advisor_id), optional("sourceId", &R::source_id),
    optional("knowledgeSourceId", &R::knowledge_source_id), optional("rootPath", &R::root_path),
    optional("knowledgeRootPath", &R::knowledge_root_path),
    optional("userConfirmedTeamPlan", &R::user_confirmed_team_plan), optional("oneLine", &R::one_line),
    optional("persona", &R::persona), optional("decisionBoundary", &R::decision_boundary),
    optional("outputSchema", &R::output_schema), defaulted("specialties", &R::specialties),
    defaulted("goodAt", &R::good_at), defaulted("notGoodAt", &R::not_good_at),
    defaulted("preferredTasks", &R::preferred_tasks), defaulted("avoidTasks", &R::avoid_tasks));

// The ids are optional here so that a payload without one still reads, and find_member_target can
// answer with its own message.
VANTOR_RECORD(runtime::collab_runtime::CollabMemberRenameRequest, "CollabMemberRenameRequest",
    optional("sessionId", &R::session_id), optional("memberId", &R::member_id),
    optional("displayName", &R::display_name), optional("name", &R::name), optional("roleId", &R::role_id));

VANTOR_RECORD(runtime::collab_runtime::CollabMemberShutdownRequest, "CollabMemberShutdownRequest",
    optional("sessionId", &R::session_id), optional("memberId", &R::member_id),
    optional("reason", &R::reason), optional("status", &R::status));

}  // namespace vantor

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabSessionRecord;

namespace {

// Both defaults are 15 minutes, in different units. Each is applied by itself: a request giving
// only progressIntervalMs 60000 keeps the 900 second report interval.
constexpr std::int64_t kDefaultProgressIntervalMs = 900000;
constexpr std::int64_t kDefaultReportIntervalSeconds = 900;

// Absent, zero and negative numbers all take the fallback: 0 or -5 with fallback 900 gives 900,
// while 1 is kept.
std::int64_t positive_or(const std::optional<std::int64_t>& number, std::int64_t fallback) {
  return number && *number > 0 ? *number : fallback;
}

// Borrowed pointers to the stored records, not copies: writes through them change the store. Use
// them before members or sessions are added or removed, which may move the records.
struct MemberTarget {
  CollabSessionRecord* session;
  CollabMemberRecord* member;
};

// The session and member a rename or shutdown names, checked in that order.
Result<MemberTarget> find_member_target(store::AppStore& store, const std::optional<std::string>& session_id,
                                        const std::optional<std::string>& member_id) {
  if (!session_id) return fail("缺少 sessionId");
  if (!member_id) return fail("缺少 memberId");
  CollabSessionRecord* session = find_collab_session(store, *session_id);
  if (session == nullptr) return fail("协作会话不存在");
  // Both ids must match, so the id of a member in another session ends in the same error as an
  // unknown id.
  auto member = std::find_if(store.collab_members.begin(), store.collab_members.end(), [&](const auto& candidate) {
    return candidate.session_id == *session_id && candidate.id == *member_id;
  });
  if (member == store.collab_members.end()) return fail("协作成员不存在或不属于该会话");
  return MemberTarget{session, &*member};
}

// The stored agent card of a member, when its metadata holds one as an object.
Json* stored_agent_card(CollabMemberRecord& member) {
  // The result points into the member's metadata and goes stale once that metadata is replaced.
  // Null means there is no card to keep in step, which is no error for the caller.
  if (!member.metadata || !member.metadata->is_object()) return nullptr;
  auto card = member.metadata->find("agentCard");
  return card != member.metadata->end() && card->is_object() ? &*card : nullptr;
}

}  // namespace

// Also serves upsert_member_task_plan, which calls it without an existing plan to get the default
// keys that a stored plan lacks.
Json initial_member_task_plan(std::string_view member_id, std::string_view session_id,
                              const std::optional<Json>& existing) {
  Json plan{{"version", 1},
            {"memberId", std::string(member_id)},
            {"sessionId", std::string(session_id)},
            {"activeExecutors", Json::array()},
            {"tasks", Json::array()},
            {"speechQueue", Json::array()}};
  if (existing && existing->is_object()) {
    // Values are taken over whatever their kind, and unknown keys stay. An existing {"version": 2,
    // "tasks": null} gives version 2 and a null "tasks", with the other two lists empty;
    // upsert_member_task_plan turns such a value into an array when it next writes the list.
    for (const auto& [key, value] : existing->items()) plan[key] = value;
  }
  // Set after the overlay, so a plan taken from another member cannot bring that member's ids
  // along.
  plan["memberId"] = std::string(member_id);
  plan["sessionId"] = std::string(session_id);
  return plan;
}

Result<CollabMemberAddRequest> read_collab_member_add_request(const Json& payload) {
  return read_settled_request<CollabMemberAddRequest>(payload, [](CollabMemberAddRequest& r) {
    // Settling blanks to absent is what makes the later fallbacks work: a displayName of spaces
    // gives way to "name" instead of becoming an empty name.
    settle_request_texts({&r.session_id, &r.display_name, &r.name, &r.role_id, &r.source_kind, &r.backend,
                          &r.adapter_kind, &r.status, &r.current_task_id, &r.conversation_id, &r.runtime_id});
    for (std::vector<std::string>* texts : {&r.capabilities, &r.allowed_tools, &r.specialties, &r.good_at,
                                            &r.not_good_at, &r.preferred_tasks, &r.avoid_tasks}) {
      settle_request_texts(*texts);
    }
  });
}

Result<CollabMemberRecord> add_collab_member(store::AppStore& store, const Json& payload) {
  auto request = read_collab_member_add_request(payload);
  if (!request) return fail(std::move(request.error()));
  return add_collab_member(store, *request);
}

Result<CollabMemberRecord> add_collab_member(store::AppStore& store, const CollabMemberAddRequest& request) {
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  CollabSessionRecord* session = find_collab_session(store, *session_id);
  if (session == nullptr) return fail("协作会话不存在");
  const std::int64_t now = now_i64();

  CollabMemberRecord member;
  // The id is chosen first because the agent card and the task plan below are built with it.
  member.id = unique_record_id(store.collab_members, "collab-member");
  member.session_id = *session_id;
  member.display_name = request.display_name.value_or(request.name.value_or("协作成员"));
  member.role_id = request.role_id.value_or("executor");
  member.capabilities = request.capabilities;
  member.allowed_tools = request.allowed_tools;
  // Falls back to the adapter kind as requested, not to its default. With adapterKind "x" alone
  // both fields are "x"; with neither given they differ, "internal_runtime" here and "internal"
  // below.
  member.source_kind = request.source_kind.value_or(request.adapter_kind.value_or("internal_runtime"));
  member.backend = request.backend.value_or("vantor-runtime");
  member.adapter_kind = request.adapter_kind.value_or("internal");
  member.status = request.status.value_or("idle");
  member.current_task_id = request.current_task_id;
  member.conversation_id = request.conversation_id;
  member.runtime_id = request.runtime_id;
  if (request.desired_model_config) member.desired_model_config = request.desired_model_config->value;
  if (request.current_model_config) member.current_model_config = request.current_model_config->value;
  member.progress_interval_ms = positive_or(request.progress_interval_ms, kDefaultProgressIntervalMs);
  member.report_interval_seconds = positive_or(request.report_interval_seconds, kDefaultReportIntervalSeconds);

  Json metadata = request.metadata ? request.metadata->value : Json::object();
  // Pointers spare copying the JSON values just to test them.
  const std::pair<std::string_view, const std::optional<Json>*> knowledge[] = {
      {"advisorId", &request.advisor_id},
      {"sourceId", &request.source_id},
      {"knowledgeSourceId", &request.knowledge_source_id},
      {"rootPath", &request.root_path},
      {"knowledgeRootPath", &request.knowledge_root_path}};
  for (const auto& [key, value] : knowledge) {
    // A value given at the top level replaces the same key inside the request's metadata; an
    // absent or null one leaves the metadata's own value standing.
    if (*value && !(*value)->is_null()) metadata[std::string(key)] = **value;
  }
  // Built after the knowledge keys are merged, since the card builder is handed the metadata. It
  // replaces any "agentCard" the request's metadata carried.
  metadata["agentCard"] = build_member_agent_card(member.id, member.display_name, member.role_id,
                                                  member.capabilities, member.allowed_tools, request, metadata);
  // Unlike the card, a plan sent in the metadata is kept as the base of the new one.
  std::optional<Json> existing_plan;
  if (auto plan = metadata.find("memberTaskPlan"); plan != metadata.end()) existing_plan = *plan;
  metadata["memberTaskPlan"] = initial_member_task_plan(member.id, member.session_id, existing_plan);
  member.metadata = std::move(metadata);
  member.created_at = now;
  member.updated_at = now;

  // Stores a copy, as the local record is still returned. `session` stays usable because only the
  // member list grows.
  store.collab_members.push_back(member);
  session->updated_at = now;
  return member;
}

Result<CollabMemberRenameRequest> read_collab_member_rename_request(const Json& payload) {
  return read_settled_request<CollabMemberRenameRequest>(payload, [](CollabMemberRenameRequest& r) {
    settle_request_texts({&r.session_id, &r.member_id, &r.display_name, &r.name, &r.role_id});
  });
}

Result<CollabMemberShutdownRequest> read_collab_member_shutdown_request(const Json& payload) {
  return read_settled_request<CollabMemberShutdownRequest>(payload, [](CollabMemberShutdownRequest& r) {
    settle_request_texts({&r.session_id, &r.member_id, &r.reason, &r.status});
  });
}

Result<CollabMemberRecord> rename_collab_member(store::AppStore& store, const CollabMemberRenameRequest& request) {
  auto target = find_member_target(store, request.session_id, request.member_id);
  if (!target) return fail(target.error());
  const std::int64_t now = now_i64();
  CollabMemberRecord& member = *target->member;
  Json* card = stored_agent_card(member);
  // Binds to one of the request's fields. With neither name given the member keeps its name, and
  // the call still succeeds and stamps.
  if (const auto& name = request.display_name ? request.display_name : request.name) {
    member.display_name = *name;
    if (card != nullptr) (*card)["displayName"] = *name;
  }
  if (const auto& role_id = request.role_id) {
    member.role_id = *role_id;
    // The card's key is "role", though the request calls it "roleId".
    if (card != nullptr) (*card)["role"] = *role_id;
  }
  member.updated_at = now;
  target->session->updated_at = now;
  return member;
}

Result<CollabMemberRecord> shutdown_collab_member(store::AppStore& store, const CollabMemberShutdownRequest& request) {
  auto target = find_member_target(store, request.session_id, request.member_id);
  if (!target) return fail(target.error());
  const std::int64_t now = now_i64();
  const auto& reason = request.reason;
  CollabMemberRecord& member = *target->member;
  member.status = request.status.value_or("offline");
  // Only the member's own link is cleared; the task records and the member's task plan are left as
  // they are.
  member.current_task_id.reset();
  // Assigned even without a reason, so an earlier error does not outlive the shutdown.
  member.last_error = reason;
  member.updated_at = now;
  member.last_activity_at = now;
  // Writing by key into an array or text would throw, so metadata of another kind is replaced by
  // an empty object. A repeated shutdown overwrites the earlier "shutdown" entry.
  if (!member.metadata || !member.metadata->is_object()) member.metadata = Json::object();
  (*member.metadata)["shutdown"] = Json{{"at", now}, {"reason", reason ? Json(*reason) : Json(nullptr)}};
  target->session->updated_at = now;
  return member;
}

// An unknown session gives an empty list, not an error.
std::vector<CollabMemberRecord> list_collab_members(const store::AppStore& store, std::string_view session_id) {
  std::vector<CollabMemberRecord> members;
  for (const CollabMemberRecord& member : store.collab_members) {
    if (member.session_id == session_id) members.push_back(member);
  }
  // Stable, because members added in quick succession can share a stamp: times 5, 3, 5 come out as
  // 3, then the two 5s in the order they were added.
  std::stable_sort(members.begin(), members.end(),
                   [](const CollabMemberRecord& a, const CollabMemberRecord& b) { return a.created_at < b.created_at; });
  return members;
}

}  // namespace vantor::runtime::collab_runtime
