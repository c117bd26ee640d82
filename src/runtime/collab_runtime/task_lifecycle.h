#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

// The named lifecycle actions of a team task ("claim", "start", "complete", "fail",
// "cancel", "wait-review", "waiting-for-review") and the retry of a task as a new attempt.
namespace vantor::runtime::collab_runtime {

// "team-runtime:claim-task", "start-task", "complete-task", "fail-task", "cancel-task"
// and "wait-review-task" (the channel fixes the action), and the moves a review docket's
// hand-in and decision make. Read by `read_collab_task_transition_request` as the team
// requests are: a key no action takes is passed over; null or a value of another kind is
// absent; texts are trimmed and a blank one absent. "summary" and
// "reason" are the older spellings of "resultSummary" and "failureReason". Each action
// uses the keys its rules name (see `transition_collab_task`); the others pass unused.
struct CollabTaskTransitionRequest {
  std::optional<std::string> task_id;
  std::optional<std::string> member_id;
  std::optional<std::string> assignee_agent_id;
  std::optional<std::string> lease_owner;
  std::optional<std::int64_t> lease_expires_at;
  std::optional<std::string> result_summary;
  std::optional<std::string> summary;
  std::optional<std::string> failure_reason;
  std::optional<std::string> reason;
  std::optional<std::string> session_resume_id;
  std::optional<std::string> work_dir;
  std::optional<std::vector<Json>> artifacts;
  TaskPatchField<std::vector<std::string>> artifact_ids;
  std::optional<std::int64_t> progress_percent;
  std::optional<record_io::JsonObject> metadata;
};
Result<CollabTaskTransitionRequest> read_collab_task_transition_request(const Json& payload);

// "team-runtime:retry-task", read the same way: the task, the new attempt's status and
// metadata to merge into the copied one.
struct CollabTaskRetryRequest {
  std::optional<std::string> task_id;
  std::optional<std::string> status;
  std::optional<record_io::JsonObject> metadata;
};
Result<CollabTaskRetryRequest> read_collab_task_retry_request(const Json& payload);

// Carries out `action` on the task "taskId": checks the request's member, the action's
// own rules and the status machine before writing. Claim sets the member, the assignee
// agent and the lease (its owner, else the member, else the agent; its expiry as given);
// start may renew the lease; complete and fail keep the result summary (fail also the
// reason), cancel keeps the reason (else "cancelled"); all but claim and start end the
// lease. Every action also writes "sessionResumeId", "workDir", "artifacts",
// "artifactIds", "progressPercent" (clamped to 0..100) and the metadata merged, then the
// status, the member plans, the dependency links and promotion, and stamps the session.
// A task under a pending review docket is refused any move of its status. Answers the
// task after the action.
Result<runtime_records::CollabTaskRecord> transition_collab_task(store::AppStore& store,
                                                                const CollabTaskTransitionRequest& request,
                                                                std::string_view action,
                                                                ReviewHold hold = ReviewHold::enforced);

// Appends a new attempt of the task "taskId" ("parentTaskId" the old task, "attempt" one
// higher, status the request's or "queued", run fields cleared, "metadata" merged); fails
// with "任务已达到最大重试次数" once "attempt" reaches "maxAttempts". The old task is not
// touched.
Result<runtime_records::CollabTaskRecord> retry_collab_task(store::AppStore& store, const CollabTaskRetryRequest& request);

// The entries of `current` (when an object) with those of `patch` (when an object) put
// over them one level deep; no entries left gives none.
std::optional<Json> merge_task_metadata(std::optional<Json> current, Json patch);

}  // namespace vantor::runtime::collab_runtime
