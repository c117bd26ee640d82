#include "runtime/collab_runtime/sessions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "runtime/collab_runtime/common.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {

using runtime::types::CollabSessionRecord;

namespace {

bool closes_session(std::string_view status) {
  return status == "completed" || status == "failed" || status == "archived";
}

}  // namespace

const CollabSessionRecord* find_collab_session(const AppStore& store, std::string_view session_id) {
  auto found = std::find_if(store.collab_sessions.begin(), store.collab_sessions.end(),
                            [&](const CollabSessionRecord& session) { return session.id == session_id; });
  return found == store.collab_sessions.end() ? nullptr : &*found;
}

CollabSessionRecord* find_collab_session(AppStore& store, std::string_view session_id) {
  return const_cast<CollabSessionRecord*>(find_collab_session(std::as_const(store), session_id));
}

CollabSessionRecord create_collab_session(AppStore& store, const Json& payload) {
  const std::string objective = first_payload_string(payload, {"objective", "goal"}).value_or("协作任务");
  const std::int64_t now = now_i64();
  CollabSessionRecord session;
  session.id = unique_record_id(store.collab_sessions, "collab-session");
  session.owner_session_id = first_payload_string(payload, {"ownerSessionId", "sessionId"});
  session.coordinator_member_id = payload_string(payload, "coordinatorMemberId");
  session.workspace_root = payload_string(payload, "workspaceRoot");
  session.title = payload_string(payload, "title").value_or(std::string(trim_text(take_chars(objective, 48))));
  session.objective = objective;
  session.status = payload_string(payload, "status").value_or("active");
  session.runtime_mode = payload_string(payload, "runtimeMode").value_or("default");
  session.source = payload_string(payload, "source").value_or("internal");
  if (auto metadata = payload_field(payload, "metadata"); metadata && metadata->is_object()) {
    session.metadata = std::move(*metadata);
  }
  session.created_at = now;
  session.updated_at = now;
  store.collab_sessions.push_back(session);
  return session;
}

Result<CollabSessionRecord> update_collab_session_status(AppStore& store, std::string_view session_id,
                                                         std::string_view status) {
  const std::int64_t now = now_i64();
  CollabSessionRecord* session = find_collab_session(store, session_id);
  if (session == nullptr) return fail("协作会话不存在");
  session->status = std::string(status);
  session->updated_at = now;
  if (closes_session(status) && !session->completed_at) session->completed_at = now;
  return *session;
}

Result<CollabSessionRecord> set_collab_session_coordinator(AppStore& store, const Json& payload) {
  const auto session_id = payload_string(payload, "sessionId");
  if (!session_id) return fail("缺少 sessionId");
  const auto member_id = payload_string(payload, "memberId");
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
