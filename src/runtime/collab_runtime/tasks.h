#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

// Team tasks: create, patch, list, pin to an agent session, and the dependency links of a
// session's tasks ("blocksTaskIds" derived from "dependsOnTaskIds", waiting tasks promoted
// to "ready" once all they depend on is completed). The caller holds the store lock.
namespace vantor::runtime::collab_runtime {

inline constexpr std::string_view kCollabTaskNotFound = "协作任务不存在";

// Whether a status move asks for a pending review docket on the task. Only a docket's own
// hand-in and decision pass `docket_step`; every other caller keeps the default.
enum class ReviewHold { enforced, docket_step };

// A key of a task patch that clears what it names when sent as null (or, for a text, as a
// blank one): `given` once the key is sent, `value` none when it was sent as null. A list
// sent as null is an empty list.
template <class T>
struct TaskPatchField {
  bool given = false;
  std::optional<T> value;
};
template <class T>
bool read_request_value(const Json& value, TaskPatchField<T>& out, std::string_view path, std::string& error);

// "team-runtime:create-task" / "collab:tasks:create", the team tool "team.task.create"
// and the program's own tasks (guided teams, sub-agents, Kestrix orchestration runs).
// Read by `read_collab_task_create_request` as the team requests are: a key the request
// does not take is passed over; null or a value of another kind is absent; texts are trimmed and a blank one absent, blank entries of the lists left out.
// "goal" is the older spelling of "objective" (the objective wins when both are sent).
// A caller that builds the record gives its texts so, or leaves them absent.
struct CollabTaskCreateRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> reviewer_member_id;
  std::optional<std::string> assignee_agent_id;
  std::optional<std::string> parent_task_id;
  std::optional<std::string> source;
  std::optional<std::string> title;
  std::optional<std::string> objective;
  std::optional<std::string> goal;
  std::optional<std::string> description;
  std::optional<std::string> status;
  std::optional<std::string> task_type;
  std::optional<std::int64_t> priority;
  std::vector<std::string> depends_on_task_ids;
  std::vector<std::string> blocked_by_task_ids;
  std::vector<std::string> blocks_task_ids;
  std::optional<std::string> runtime_task_id;
  std::optional<std::string> external_task_ref;
  std::optional<std::int64_t> attempt;
  std::optional<std::int64_t> max_attempts;
  std::optional<std::string> lease_owner;
  std::optional<std::int64_t> lease_expires_at;
  std::optional<std::string> session_resume_id;
  std::optional<std::string> work_dir;
  std::optional<std::string> failure_reason;
  std::optional<std::int64_t> progress_percent;
  std::vector<Json> artifacts;
  std::vector<std::string> artifact_ids;
  std::optional<std::int64_t> due_at;
  std::optional<record_io::JsonObject> metadata;
};
Result<CollabTaskCreateRequest> read_collab_task_create_request(const Json& payload);

// "team-runtime:update-task" / "collab:tasks:update", the team tool "team.task.update"
// (and the team server's claim and update, which call it), read the same way. An absent
// key leaves the task's field; the `TaskPatchField` keys clear theirs when sent as null
// or blank. "goal" is the older spelling of "objective".
struct CollabTaskUpdateRequest {
  std::optional<std::string> task_id;
  std::optional<std::string> title;
  std::optional<std::string> objective;
  std::optional<std::string> goal;
  std::optional<std::string> description;
  std::optional<std::string> status;
  std::optional<std::string> task_type;
  std::optional<std::string> source;
  TaskPatchField<std::string> member_id;
  TaskPatchField<std::string> assignee_agent_id;
  TaskPatchField<std::string> reviewer_member_id;
  std::optional<std::int64_t> priority;
  TaskPatchField<std::vector<std::string>> depends_on_task_ids;
  TaskPatchField<std::vector<std::string>> blocked_by_task_ids;
  TaskPatchField<std::vector<std::string>> blocks_task_ids;
  std::optional<std::string> runtime_task_id;
  std::optional<std::string> external_task_ref;
  std::optional<std::int64_t> attempt;
  std::optional<std::int64_t> max_attempts;
  TaskPatchField<std::string> lease_owner;
  TaskPatchField<std::int64_t> lease_expires_at;
  TaskPatchField<std::string> session_resume_id;
  TaskPatchField<std::string> work_dir;
  TaskPatchField<std::string> failure_reason;
  std::optional<std::string> result_summary;
  std::optional<std::int64_t> progress_percent;
  std::optional<std::vector<Json>> artifacts;
  TaskPatchField<std::vector<std::string>> artifact_ids;
  std::optional<std::int64_t> due_at;
  std::optional<record_io::JsonObject> metadata;
};
Result<CollabTaskUpdateRequest> read_collab_task_update_request(const Json& payload);

// "team-runtime:pin-task-session", read the same way; "agentSessionId" is the older name
// of "sessionResumeId" and counts when that is absent or blank.
struct CollabTaskPinRequest {
  std::optional<std::string> task_id;
  std::optional<std::string> session_resume_id;
  std::optional<std::string> agent_session_id;
  std::optional<std::string> work_dir;
};
Result<CollabTaskPinRequest> read_collab_task_pin_request(const Json& payload);

// Creates a task of the request's session (checks the session, member, reviewer,
// dependencies and the member's executor capacity first), appends it, re-derives the
// links, promotes waiting tasks, writes it into the member's plan and stamps the session.
// The objective defaults to "执行协作任务", the title to its first 56 characters, the
// description to the objective, the status to "todo". Answers the stored task.
Result<runtime_records::CollabTaskRecord> create_collab_task(store::AppStore& store, const CollabTaskCreateRequest& request);

// Patches the task "taskId" field by field; a "status" must pass the status machine, and
// a task under a pending review docket is moved only by that docket's decision. Keeps the
// member plans, links and promotion up to date and stamps the session.
Result<runtime_records::CollabTaskRecord> update_collab_task(store::AppStore& store, const CollabTaskUpdateRequest& request,
                                                            ReviewHold hold = ReviewHold::enforced);

// Copies of the session's tasks with defaults filled, higher "priority" first, then older
// "createdAt" first, else store order.
std::vector<runtime_records::CollabTaskRecord> list_collab_tasks(const store::AppStore& store, std::string_view session_id);

// Sets "sessionResumeId" (or "agentSessionId") and/or "workDir" of the task "taskId" and
// its "updatedAt"; fails with "缺少 sessionResumeId 或 workDir" when neither is given.
Result<runtime_records::CollabTaskRecord> pin_collab_task_session(store::AppStore& store, const CollabTaskPinRequest& request);

// Blank "source", "status" and "taskType" become "user_board", "todo" and "work";
// "attempt" and "maxAttempts" below 1 become 1.
void normalize_task_defaults(runtime_records::CollabTaskRecord& task);

// Re-derives "blocksTaskIds" of the session's tasks: entries naming no task of the session
// stay in their order, followed by the session's tasks that depend on this one, each once.
void sync_task_dependency_links(std::vector<runtime_records::CollabTaskRecord>& tasks, std::string_view session_id);

// Moves the session's "todo", "backlog" and "blocked" tasks whose dependencies are all
// completed to "ready" (dropping those from "blockedByTaskIds"). A dependency counts as
// completed when it, or a retry of it (a task whose "parentTaskId" chain leads to it), is.
void promote_ready_dependents(std::vector<runtime_records::CollabTaskRecord>& tasks, std::string_view session_id,
                              std::int64_t now);

// Both of the above for one session, from one look over the list for its tasks.
void sync_and_promote_session_tasks(std::vector<runtime_records::CollabTaskRecord>& tasks, std::string_view session_id,
                                    std::int64_t now);

// The first task of the store with that id, else none.
runtime_records::CollabTaskRecord* find_collab_task(store::AppStore& store, std::string_view task_id);

// What follows every change of a task of the session: re-derives the links, promotes
// waiting tasks, writes the task into its member's plan (taking it out of the plan of
// `previous_member` when that member no longer has it) and stamps the session. Answers
// the task as stored then.
Result<runtime_records::CollabTaskRecord> finish_task_change(store::AppStore& store, std::string_view task_id,
                                                            std::string_view session_id,
                                                            const std::optional<std::string>& previous_member,
                                                            std::int64_t now);

// True while a pending review docket names the task: then only that docket's decision
// (or its archiving) may move the task's status.
bool task_held_by_pending_docket(const store::AppStore& store, std::string_view task_id);

}  // namespace vantor::runtime::collab_runtime
