#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "runtime/collab_runtime/role_profiles.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

// Team members in "collabMembers": adding one with its agent card and initial task plan,
// renaming, shutting down and listing. The caller holds the store lock; nothing here
// saves, locks, logs or emits. A failed call leaves the store unchanged.
namespace vantor::runtime::collab_runtime {

// "team-runtime:add-member" and the team tool that spawns a member: what the new member
// is, read as the docket requests are (collab_runtime.h): unknown keys passed over, a value of
// another kind absent, texts trimmed, a blank one absent, blank entries of the lists left
// out. "advisorId", "sourceId", "knowledgeSourceId", "rootPath" and "knowledgeRootPath"
// name where the member's knowledge comes from and are copied into its metadata as given.
// "userConfirmedTeamPlan" is the plan confirmation the workflow tool checks before it
// calls; it travels with the request and is not kept.
struct CollabMemberAddRequest : MemberCardOverrides {
  std::optional<std::string> session_id;
  std::optional<std::string> display_name;
  std::optional<std::string> name;
  std::optional<std::string> role_id;
  std::vector<std::string> capabilities;
  std::vector<std::string> allowed_tools;
  std::optional<std::string> source_kind;
  std::optional<std::string> backend;
  std::optional<std::string> adapter_kind;
  std::optional<std::string> status;
  std::optional<std::string> current_task_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> runtime_id;
  std::optional<record_io::JsonObject> desired_model_config;
  std::optional<record_io::JsonObject> current_model_config;
  std::optional<std::int64_t> progress_interval_ms;
  std::optional<std::int64_t> report_interval_seconds;
  std::optional<record_io::JsonObject> metadata;
  std::optional<Json> advisor_id;
  std::optional<Json> source_id;
  std::optional<Json> knowledge_source_id;
  std::optional<Json> root_path;
  std::optional<Json> knowledge_root_path;
  std::optional<Json> user_confirmed_team_plan;
};
Result<CollabMemberAddRequest> read_collab_member_add_request(const Json& payload);

// Adds a member to the request's session and stamps the session: the display name
// ("displayName", else "name", else "协作成员"), the role ("executor"), the capabilities
// and allowed tools, the source kind (else the adapter kind, else "internal_runtime"),
// the backend ("vantor-runtime"), the adapter kind ("internal"), the status ("idle"), the
// current task, conversation and runtime, both model configs, the positive intervals
// (else 900000 ms and 900 s) and the metadata, which also gets the knowledge source keys,
// "agentCard" (the request's card overrides apply) and "memberTaskPlan". Fails with
// "缺少 sessionId" or "协作会话不存在".
Result<runtime_records::CollabMemberRecord> add_collab_member(store::AppStore& store, const CollabMemberAddRequest& request);
// The same from a payload the program builds itself (a coordinator, a sub-agent, a
// scheduled run's member), read by `read_collab_member_add_request`.
Result<runtime_records::CollabMemberRecord> add_collab_member(store::AppStore& store, const Json& payload);

// "team-runtime:rename-member", read as the docket requests are (collab_runtime.h):
// unknown keys passed over, a value of another kind absent, texts trimmed, a blank one
// absent.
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
Result<runtime_records::CollabMemberRecord> rename_collab_member(store::AppStore& store,
                                                                const CollabMemberRenameRequest& request);

// Takes the member of the session offline: the status (else "offline"), no current task,
// "lastError" the reason (or null), and metadata "shutdown" {"at", "reason"}; stamps
// member and session. Fails as `rename_collab_member`.
Result<runtime_records::CollabMemberRecord> shutdown_collab_member(store::AppStore& store,
                                                                  const CollabMemberShutdownRequest& request);

// Copies of the members of the session (exact id), oldest "createdAt" first; equal times
// keep the store order.
std::vector<runtime_records::CollabMemberRecord> list_collab_members(const store::AppStore& store,
                                                                    std::string_view session_id);

// The member task plan a new member starts with: {"version": 1, "memberId",
// "sessionId", "activeExecutors": [], "tasks": [], "speechQueue": []}, overlaid key by
// key with `existing` when it is an object, the two ids then set again.
Json initial_member_task_plan(std::string_view member_id, std::string_view session_id,
                              const std::optional<Json>& existing);

}  // namespace vantor::runtime::collab_runtime
