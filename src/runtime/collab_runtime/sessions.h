#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

// Team sessions: the root record of one agent team in "collabSessions". The caller holds
// the store lock; nothing here saves, locks, logs or emits.
namespace vantor::runtime::collab_runtime {

// The first session of the store with exactly this id, else null.
runtime_records::CollabSessionRecord* find_collab_session(store::AppStore& store, std::string_view session_id);
const runtime_records::CollabSessionRecord* find_collab_session(const store::AppStore& store, std::string_view session_id);

// "collab:sessions:create": what a new session says, read as the docket requests are
// (collab_runtime.h): unknown keys passed over, a value of another kind absent, texts
// trimmed, a blank one absent. The objective is "objective", else "goal"; the owner
// "ownerSessionId", else "sessionId". "userConfirmedTeamPlan" is the plan confirmation the
// workflow tool checks before it calls; it travels with the request and is not kept.
struct CollabSessionRequest {
  std::optional<std::string> objective;
  std::optional<std::string> goal;
  std::optional<std::string> title;
  std::optional<std::string> owner_session_id;
  std::optional<std::string> session_id;
  std::optional<std::string> coordinator_member_id;
  std::optional<std::string> workspace_root;
  std::optional<std::string> status;
  std::optional<std::string> runtime_mode;
  std::optional<std::string> source;
  std::optional<record_io::JsonObject> metadata;
  std::optional<Json> user_confirmed_team_plan;
};
Result<CollabSessionRequest> read_collab_session_request(const Json& payload);

// "team-runtime:set-session-coordinator": the session and the member to lead it.
struct CollabCoordinatorRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
};
Result<CollabCoordinatorRequest> read_collab_coordinator_request(const Json& payload);

// Appends a new session and answers it: the objective (else "协作任务"), the title (else
// the first 48 characters of the objective, trimmed), the owner, the coordinator (stored
// unchecked), the workspace root, the status ("active"), the runtime mode ("default"), the
// source ("internal") and the metadata. Never fails.
runtime_records::CollabSessionRecord create_collab_session(store::AppStore& store, const CollabSessionRequest& request);

// Sets the status of session `session_id` (both texts used exactly as given) and stamps
// it; the first of "completed", "failed" or "archived" also stamps "completedAt", which
// later changes leave alone. Fails with "协作会话不存在".
Result<runtime_records::CollabSessionRecord> update_collab_session_status(store::AppStore& store,
                                                                         std::string_view session_id,
                                                                         std::string_view status);

// Makes the member of the session the session's coordinator. Fails with "缺少 sessionId",
// "缺少 memberId", "协作成员不存在或不属于该会话" (checked before the session itself) or
// "协作会话不存在".
Result<runtime_records::CollabSessionRecord> set_collab_session_coordinator(store::AppStore& store,
                                                                           const CollabCoordinatorRequest& request);

}  // namespace vantor::runtime::collab_runtime
