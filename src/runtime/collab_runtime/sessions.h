#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime/types/collab.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

// Team sessions: the root record of one agent team in "collabSessions". The caller holds
// the store lock; nothing here saves, locks, logs or emits.
namespace vantor::runtime::collab_runtime {

// The first session of the store with exactly this id, else null.
runtime::types::CollabSessionRecord* find_collab_session(AppStore& store, std::string_view session_id);
const runtime::types::CollabSessionRecord* find_collab_session(const AppStore& store, std::string_view session_id);

// Appends a new session and answers it. Payload texts (trimmed, blank counts as absent):
// "objective" (else "goal", else "协作任务"), "title" (else the first 48 characters of the
// objective, trimmed), "ownerSessionId" (else "sessionId"), "coordinatorMemberId"
// (stored unchecked), "workspaceRoot", "status" ("active"), "runtimeMode" ("default"),
// "source" ("internal"); "metadata" is kept only when it is an object. Never fails.
runtime::types::CollabSessionRecord create_collab_session(AppStore& store, const Json& payload);

// Sets the status of session `session_id` (both texts used exactly as given) and stamps
// it; the first of "completed", "failed" or "archived" also stamps "completedAt", which
// later changes leave alone. Fails with "协作会话不存在".
Result<runtime::types::CollabSessionRecord> update_collab_session_status(AppStore& store,
                                                                         std::string_view session_id,
                                                                         std::string_view status);

// Makes member "memberId" of session "sessionId" the session's coordinator. Fails with
// "缺少 sessionId", "缺少 memberId", "协作成员不存在或不属于该会话" (checked before the
// session itself) or "协作会话不存在".
Result<runtime::types::CollabSessionRecord> set_collab_session_coordinator(AppStore& store, const Json& payload);

}  // namespace vantor::runtime::collab_runtime
