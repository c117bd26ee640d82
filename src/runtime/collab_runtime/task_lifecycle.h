#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime/types/collab.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

// The named lifecycle actions of a team task ("claim", "start", "complete", "fail",
// "cancel", "wait-review", "waiting-for-review") and the retry of a task as a new attempt.
namespace vantor::runtime::collab_runtime {

// Carries out `action` on the task "taskId": checks the payload's member, the action's own
// rules and the status machine before writing; writes the action's fields and the common
// payload fields ("sessionResumeId", "workDir", "artifacts", "artifactIds",
// "progressPercent", "metadata" merged), the status, the member plans, the dependency
// links and promotion, and stamps the session. A task under a pending review docket is
// refused any move of its status. Answers the task after the action.
Result<runtime::types::CollabTaskRecord> transition_collab_task(AppStore& store, const Json& payload,
                                                                std::string_view action,
                                                                ReviewHold hold = ReviewHold::enforced);

// Appends a new attempt of the task "taskId" ("parentTaskId" the old task, "attempt" one
// higher, status the payload's "status" or "queued", run fields cleared, "metadata"
// merged); fails with "任务已达到最大重试次数" once "attempt" reaches "maxAttempts". The old
// task is not touched.
Result<runtime::types::CollabTaskRecord> retry_collab_task(AppStore& store, const Json& payload);

// The entries of `current` (when an object) with those of `patch` (when an object) put
// over them one level deep; no entries left gives none.
std::optional<Json> merge_task_metadata(std::optional<Json> current, Json patch);

// The trimmed, non-empty text under the key.
std::optional<std::string> value_string(const Json& payload, std::string_view key);

// "leaseExpiresAt" when it is a JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> value_i64(const Json& payload);

}  // namespace vantor::runtime::collab_runtime
