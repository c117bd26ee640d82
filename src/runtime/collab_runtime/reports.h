#pragma once

#include <cstddef>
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

// Progress reports of team members and the artifacts they attach to tasks, kept in
// "collabProgressReports". A report drives the reported task (status, summary,
// artifacts, progress), the reporting member and that member's task plan. The caller
// holds the store lock; nothing here saves, locks or emits.
namespace vantor::runtime::collab_runtime {

// Most reports kept per task; older ones are folded into an archive entry among the
// task's artifacts.
inline constexpr std::size_t kMaxReportsPerTask = 200;

// "team-runtime:submit-report" and the team tools that report: what a member reports,
// read as the docket requests are (collab_runtime.h): unknown keys and values of the wrong
// kind refused, texts trimmed, a blank one absent, blank entries of the lists of texts
// left out. "payload" is the report's own content, kept as given; "evidence", "handoff"
// and "risks" go into the completion claim of a completed report.
struct CollabReportRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> task_id;
  std::optional<std::string> status;
  std::optional<std::string> summary;
  std::optional<std::string> report_type;
  std::optional<std::string> next_action;
  std::vector<std::string> next_steps;
  std::optional<std::int64_t> progress_percent;
  std::vector<std::string> blockers;
  std::vector<Json> artifacts;
  std::vector<std::string> artifact_ids;
  std::optional<record_io::JsonObject> payload;
  std::optional<std::string> member_status;
  std::vector<Json> evidence;
  std::optional<std::string> handoff;
  std::vector<std::string> risks;
};
Result<CollabReportRequest> read_collab_report_request(const Json& payload);

// "team.blocker.raise": a report of what blocks the task; "blocker" names it. The raise
// fills in a blocker's status, report type, summary and blockers only where the caller
// sent no such key: a key sent, whatever it holds, is read as the report reads it.
struct CollabBlockerRequest {
  CollabReportRequest report;
  std::optional<std::string> blocker;
  bool status_sent = false;
  bool report_type_sent = false;
  bool summary_sent = false;
  bool blockers_sent = false;
};
Result<CollabBlockerRequest> read_collab_blocker_request(const Json& payload);

// "team.artifact.attach": the artifacts to file on a task. "reportType" may come (the
// team server's save tool sends "artifact"); an attachment is always filed as an
// artifact report.
struct CollabArtifactRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> member_id;
  std::vector<Json> artifacts;
  std::optional<record_io::JsonObject> artifact;
  std::vector<std::string> artifact_ids;
  std::optional<std::string> status;
  std::optional<std::string> summary;
  std::optional<record_io::JsonObject> payload;
  std::optional<std::string> report_type;
};
Result<CollabArtifactRequest> read_collab_artifact_request(const Json& payload);

// Stores a report of the request's member in its session (both required), about its task
// when given. "status" defaults to "reported", "reportType" follows from the
// status ("blocker", "completion", "failure", else "periodic"); a "completed" report
// carries a "completionClaim" in its payload. The six statuses "todo", "running",
// "blocked", "failed", "completed" and "cancelled" are written onto the task without
// asking the status machine, except while a pending review docket holds the task: then
// the report is stored and the task keeps its status. A completed report re-derives the
// session's dependency links and promotes ready dependents. Answers the stored report.
// Fails with "缺少 sessionId", "缺少 memberId", "协作会话不存在",
// "协作成员不存在或不属于该会话" or "协作任务不存在或不属于该会话", changing nothing.
Result<runtime_records::CollabProgressReportRecord> submit_collab_report(store::AppStore& store,
                                                                        const CollabReportRequest& request);
// The same from a payload the program builds itself (a sub-agent's result, a wake), read
// by `read_collab_report_request`.
Result<runtime_records::CollabProgressReportRecord> submit_collab_report(store::AppStore& store, const Json& payload);

// Asks a member for a report through the mailbox: the payload (an object, else
// "request report payload must be an object") with "kind" and "messageType"
// "report_request", "fromKind" "system" and a default body where those keys are absent,
// posted with `post_collab_message`.
Result<runtime_records::CollabMailboxMessageRecord> request_collab_report(store::AppStore& store, const Json& payload);

// The session's reports, about `task_id` and by `member_id` when given, oldest
// "createdAt" first (equal times in store order); a positive `limit` keeps the newest.
std::vector<runtime_records::CollabProgressReportRecord> list_collab_reports(const store::AppStore& store,
                                                                            std::string_view session_id,
                                                                            const std::optional<std::string>& task_id,
                                                                            const std::optional<std::string>& member_id,
                                                                            std::optional<std::size_t> limit);

// Files the request's artifacts, its one artifact and its artifact ids on its task as a
// report of type "artifact" by its member: appended to the task's
// artifacts, ids merged without repeats, status "running" unless "status" says otherwise,
// summary "已附加任务产物。" by default. Fails with "缺少 sessionId", "缺少 taskId",
// "协作会话不存在", "协作任务不存在或不属于该会话", "缺少 artifact 或 artifactIds",
// "缺少 memberId" (in that order) or with what `submit_collab_report` answers.
Result<runtime_records::CollabProgressReportRecord> attach_collab_artifact(store::AppStore& store,
                                                                          const CollabArtifactRequest& request);
// The same from a payload, read by `read_collab_artifact_request`.
Result<runtime_records::CollabProgressReportRecord> attach_collab_artifact(store::AppStore& store, const Json& payload);

}  // namespace vantor::runtime::collab_runtime
