#include "runtime/collab_runtime/sessions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/request_reading.h"
#include "store/app_store.h"

namespace vantor {

VANTOR_RECORD(runtime::collab_runtime::CollabSessionRequest, "CollabSessionRequest",
    optional("objective", &R::objective), optional("goal", &R::goal), optional("title", &R::title),
    optional("ownerSessionId", &R::owner_session_id), optional("sessionId", &R::session_id),
    optional("coordinatorMemberId", &R::coordinator_member_id), optional("workspaceRoot", &R::workspace_root),
    optional("status", &R::status), optional("runtimeMode", &R::runtime_mode), optional("source", &R::source),
    optional("metadata", &R::metadata), optional("userConfirmedTeamPlan", &R::user_confirmed_team_plan));

VANTOR_RECORD(runtime::collab_runtime::CollabCoordinatorRequest, "CollabCoordinatorRequest",
    optional("sessionId", &R::session_id), optional("memberId", &R::member_id));

}  // namespace vantor

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabSessionRecord;

namespace {

bool closes_session(std::string_view status) {
  return status == "completed" || status == "failed" || status == "archived";
}

}  // namespace

const CollabSessionRecord* find_collab_session(const store::AppStore& store, std::string_view session_id) {
  auto found = std::find_if(store.collab_sessions.begin(), store.collab_sessions.end(),
                            [&](const CollabSessionRecord& session) { return session.id == session_id; });
  return found == store.collab_sessions.end() ? nullptr : &*found;
}

CollabSessionRecord* find_collab_session(store::AppStore& store, std::string_view session_id) {
  return const_cast<CollabSessionRecord*>(find_collab_session(std::as_const(store), session_id));
}

Result<CollabSessionRequest> read_collab_session_request(const Json& payload) {
  return read_settled_request<CollabSessionRequest>(payload, [](CollabSessionRequest& r) {
    settle_request_texts({&r.objective, &r.goal, &r.title, &r.owner_session_id, &r.session_id,
                          &r.coordinator_member_id, &r.workspace_root, &r.status, &r.runtime_mode, &r.source});
  });
}

Result<CollabCoordinatorRequest> read_collab_coordinator_request(const Json& payload) {
  return read_settled_request<CollabCoordinatorRequest>(
      payload, [](CollabCoordinatorRequest& r) { settle_request_texts({&r.session_id, &r.member_id}); });
}

CollabSessionRecord create_collab_session(store::AppStore& store, const CollabSessionRequest& request) {
  const std::string objective = request.objective.value_or(request.goal.value_or("协作任务"));
  const std::int64_t now = now_i64();
  CollabSessionRecord session;
  session.id = unique_record_id(store.collab_sessions, "collab-session");
  session.owner_session_id = request.owner_session_id ? request.owner_session_id : request.session_id;
  session.coordinator_member_id = request.coordinator_member_id;
  session.workspace_root = request.workspace_root;
  session.title = request.title.value_or(std::string(trim_text(take_chars(objective, 48))));
  session.objective = objective;
  session.status = request.status.value_or("active");
  session.runtime_mode = request.runtime_mode.value_or("default");
  session.source = request.source.value_or("internal");
  if (request.metadata) session.metadata = request.metadata->value;
  session.created_at = now;
  session.updated_at = now;
  store.collab_sessions.push_back(session);
  return session;
}

Result<CollabSessionRecord> update_collab_session_status(store::AppStore& store, std::string_view session_id,
                                                         std::string_view status) {
  const std::int64_t now = now_i64();
  CollabSessionRecord* session = find_collab_session(store, session_id);
  if (session == nullptr) return fail("协作会话不存在");
  session->status = std::string(status);
  session->updated_at = now;
  if (closes_session(status) && !session->completed_at) session->completed_at = now;
  return *session;
}

Result<CollabSessionRecord> set_collab_session_coordinator(store::AppStore& store, const CollabCoordinatorRequest& request) {
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  const auto& member_id = request.member_id;
  if (!member_id) return fail("缺少 memberId");
  const bool member_of_session =
      std::any_of(store.collab_members.begin(), store.collab_members.end(), [&](const auto& member) {
        return member.id == *member_id && member.session_id == *session_id;
      });
  if (!member_of_session) return fail("协作成员不存在或不属于该会话");
  const std::int64_t now = now_i64();
  CollabSessionRecord* session = find_collab_session(store, *session_id);
  if (session == nullptr) return fail("协作会话不存在");
  session->coordinator_member_id = *member_id;
  session->updated_at = now;
  return *session;
}

}  // namespace vantor::runtime::collab_runtime
