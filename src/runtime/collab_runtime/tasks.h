#pragma once

#include <cstdint>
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

// Team tasks: create, patch, list, pin to an agent session, and the dependency links of a
// session's tasks ("blocksTaskIds" derived from "dependsOnTaskIds", waiting tasks promoted
// to "ready" once all they depend on is completed). The caller holds the store lock.
namespace vantor::runtime::collab_runtime {

inline constexpr std::string_view kCollabTaskNotFound = "协作任务不存在";

// Whether a status move asks for a pending review docket on the task. Only a docket's own
// hand-in and decision pass `docket_step`; every other caller keeps the default.
enum class ReviewHold { enforced, docket_step };

// Creates a task of the payload's "sessionId" (checks the session, member, reviewer,
// dependencies and the member's executor capacity first), appends it, re-derives the
// links, promotes waiting tasks, writes it into the member's plan and stamps the session.
// Answers the stored task.
Result<runtime::types::CollabTaskRecord> create_collab_task(AppStore& store, const Json& payload);

// Patches the task "taskId" key by key; a "status" must pass the status machine, and a
// task under a pending review docket is moved only by that docket's decision. Keeps the
// member plans, links and promotion up to date and stamps the session.
Result<runtime::types::CollabTaskRecord> update_collab_task(AppStore& store, const Json& payload,
                                                            ReviewHold hold = ReviewHold::enforced);

// Copies of the session's tasks with defaults filled, higher "priority" first, then older
// "createdAt" first, else store order.
std::vector<runtime::types::CollabTaskRecord> list_collab_tasks(const AppStore& store, std::string_view session_id);

// Sets "sessionResumeId" (or "agentSessionId") and/or "workDir" of the task "taskId" and
// its "updatedAt"; fails with "缺少 sessionResumeId 或 workDir" when neither is given.
Result<runtime::types::CollabTaskRecord> pin_collab_task_session(AppStore& store, const Json& payload);

// Blank "source", "status" and "taskType" become "user_board", "todo" and "work";
// "attempt" and "maxAttempts" below 1 become 1.
void normalize_task_defaults(runtime::types::CollabTaskRecord& task);

// Re-derives "blocksTaskIds" of the session's tasks: entries naming no task of the session
// stay in their order, followed by the session's tasks that depend on this one, each once.
void sync_task_dependency_links(std::vector<runtime::types::CollabTaskRecord>& tasks, std::string_view session_id);

// Moves the session's "todo", "backlog" and "blocked" tasks whose dependencies are all
// completed to "ready" (dropping those from "blockedByTaskIds"). A dependency counts as
// completed when it, or a retry of it (a task whose "parentTaskId" chain leads to it), is.
void promote_ready_dependents(std::vector<runtime::types::CollabTaskRecord>& tasks, std::string_view session_id,
                              std::int64_t now);

// Both of the above for one session, from one look over the list for its tasks.
void sync_and_promote_session_tasks(std::vector<runtime::types::CollabTaskRecord>& tasks, std::string_view session_id,
                                    std::int64_t now);

// The first task of the store with that id, else none.
runtime::types::CollabTaskRecord* find_collab_task(AppStore& store, std::string_view task_id);

// What follows every change of a task of the session: re-derives the links, promotes
// waiting tasks, writes the task into its member's plan (taking it out of the plan of
// `previous_member` when that member no longer has it) and stamps the session. Answers
// the task as stored then.
Result<runtime::types::CollabTaskRecord> finish_task_change(AppStore& store, std::string_view task_id,
                                                            std::string_view session_id,
                                                            const std::optional<std::string>& previous_member,
                                                            std::int64_t now);

// True while a pending review docket names the task: then only that docket's decision
// (or its archiving) may move the task's status.
bool task_held_by_pending_docket(const AppStore& store, std::string_view task_id);

}  // namespace vantor::runtime::collab_runtime
