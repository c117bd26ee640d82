#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/types/collab.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

// Team members in "collabMembers": adding one with its agent card and initial task plan,
// renaming, shutting down and listing. The caller holds the store lock; nothing here
// saves, locks, logs or emits. A failed call leaves the store unchanged.
namespace vantor::runtime::collab_runtime {

// Adds a member to session "sessionId" and stamps the session. Payload (texts trimmed,
// blank counts as absent): "displayName" (else "name", else "协作成员"), "roleId"
// ("executor"), "capabilities" and "allowedTools" (lists of non-blank texts),
// "sourceKind" (else "adapterKind", else "internal_runtime"), "backend"
// ("vantor-runtime"), "adapterKind" ("internal"), "status" ("idle"), "currentTaskId",
// "conversationId", "runtimeId", the objects "desiredModelConfig" and
// "currentModelConfig", the positive integers "progressIntervalMs" (900000) and
// "reportIntervalSeconds" (900), and a "metadata" object. "advisorId", "sourceId",
// "knowledgeSourceId", "rootPath" and "knowledgeRootPath" are copied into the metadata
// when not null; the metadata also gets "agentCard" (the payload's card overrides
// apply) and "memberTaskPlan". Fails with "缺少 sessionId" or "协作会话不存在".
Result<runtime::types::CollabMemberRecord> add_collab_member(AppStore& store, const Json& payload);

// "team-runtime:rename-member", read as the docket requests are (collab_runtime.h):
// unknown keys and values of the wrong kind refused, texts trimmed, a blank one absent.
// The new name is "displayName", else "name".
struct CollabMemberRenameRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> display_name;
  std::optional<std::string> name;
  std::optional<std::string> role_id;
};
Result<CollabMemberRenameRequest> read_collab_member_rename_request(const Json& payload);

// "team-runtime:shutdown-member", read the same way.
struct CollabMemberShutdownRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> reason;
  std::optional<std::string> status;
};
Result<CollabMemberShutdownRequest> read_collab_member_shutdown_request(const Json& payload);

// Changes the name and role of the member of the session, also in its stored agent card,
// and stamps member and session. The card's lists and texts stay those of the role it was
// built for. Fails with "缺少 sessionId", "缺少 memberId", "协作会话不存在" or
// "协作成员不存在或不属于该会话".
Result<runtime::types::CollabMemberRecord> rename_collab_member(AppStore& store,
                                                                const CollabMemberRenameRequest& request);

// Takes the member of the session offline: the status (else "offline"), no current task,
// "lastError" the reason (or null), and metadata "shutdown" {"at", "reason"}; stamps
// member and session. Fails as `rename_collab_member`.
Result<runtime::types::CollabMemberRecord> shutdown_collab_member(AppStore& store,
                                                                  const CollabMemberShutdownRequest& request);

// Copies of the members of the session (exact id), oldest "createdAt" first; equal times
// keep the store order.
std::vector<runtime::types::CollabMemberRecord> list_collab_members(const AppStore& store,
                                                                    std::string_view session_id);

// The member task plan a new member starts with: {"version": 1, "memberId",
// "sessionId", "activeExecutors": [], "tasks": [], "speechQueue": []}, overlaid key by
// key with `existing` when it is an object, the two ids then set again.
Json initial_member_task_plan(std::string_view member_id, std::string_view session_id,
                              const std::optional<Json>& existing);

}  // namespace vantor::runtime::collab_runtime
