#pragma once

#include <cstddef>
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

// Progress reports of team members and the artifacts they attach to tasks, kept in
// "collabProgressReports". A report drives the reported task (status, summary,
// artifacts, progress), the reporting member and that member's task plan. The caller
// holds the store lock; nothing here saves, locks or emits.
namespace vantor::runtime::collab_runtime {

// Most reports kept per task; older ones are folded into an archive entry among the
// task's artifacts.
inline constexpr std::size_t kMaxReportsPerTask = 200;

// Stores a report of member "memberId" in session "sessionId" (both required), about
// "taskId" when given. "status" defaults to "reported", "reportType" follows from the
// status ("blocker", "completion", "failure", else "periodic"); a "completed" report
// carries a "completionClaim" in its payload. The six statuses "todo", "running",
// "blocked", "failed", "completed" and "cancelled" are written onto the task without
// asking the status machine, except while a pending review docket holds the task: then
// the report is stored and the task keeps its status. A completed report re-derives the
// session's dependency links and promotes ready dependents. Answers the stored report.
// Fails with "缺少 sessionId", "缺少 memberId", "协作会话不存在",
// "协作成员不存在或不属于该会话" or "协作任务不存在或不属于该会话", changing nothing.
Result<runtime::types::CollabProgressReportRecord> submit_collab_report(AppStore& store, const Json& payload);

// Asks a member for a report through the mailbox: the payload (an object, else
// "request report payload must be an object") with "kind" and "messageType"
// "report_request", "fromKind" "system" and a default body where those keys are absent,
// posted with `post_collab_message`.
Result<runtime::types::CollabMailboxMessageRecord> request_collab_report(AppStore& store, const Json& payload);

// The session's reports, about `task_id` and by `member_id` when given, oldest
// "createdAt" first (equal times in store order); a positive `limit` keeps the newest.
std::vector<runtime::types::CollabProgressReportRecord> list_collab_reports(const AppStore& store,
                                                                            std::string_view session_id,
                                                                            const std::optional<std::string>& task_id,
                                                                            const std::optional<std::string>& member_id,
                                                                            std::optional<std::size_t> limit);

// Files the payload's "artifacts" (array) and "artifact" (object) and "artifactIds" on the
// task "taskId" as a report of type "artifact" by "memberId": appended to the task's
// artifacts, ids merged without repeats, status "running" unless "status" says otherwise,
// summary "已附加任务产物。" by default. Fails with "缺少 sessionId", "缺少 taskId",
// "协作会话不存在", "协作任务不存在或不属于该会话", "缺少 artifact 或 artifactIds",
// "缺少 memberId" (in that order) or with what `submit_collab_report` answers.
Result<runtime::types::CollabProgressReportRecord> attach_collab_artifact(AppStore& store, const Json& payload);

}  // namespace vantor::runtime::collab_runtime
