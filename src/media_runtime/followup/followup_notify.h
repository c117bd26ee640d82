// src/media_runtime/followup/followup_notify.h
//
// Delivering a claimed follow-up message: one agent turn in the follow-up's chat
// session whose input is the bridge message, then one store change that records what
// happened. The result task closes the follow-up ("completed" when the turn ran,
// "failed" when it did not) with the job's outputs as task artifacts; the progress
// task records a delivered progress message, or books the next try five seconds on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/runtime_task.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime::followup {

// After a failed progress turn, the next progress message waits this long.
inline constexpr std::int64_t kProgressRetryDelayMs = 5000;

// The title of an artifact object of a job projection ("metadata"."title", else its own
// "title", trimmed and not empty), else "生成图片 " and `index` + 1.
std::string artifact_label(const Json& artifact, std::size_t index);

// One task artifact per element of the projection's "artifacts", typed by the job's
// "kind" ("generated-video", "generated-audio", else "generated-image"), carrying the
// whole element as metadata and its "absolutePath" as path.
std::vector<runtime_records::RuntimeArtifact> runtime_artifacts_from_projection(const Json& projection);

// Runs the bridge message as one agent turn in the session; the turn's error text, or
// nothing when it ran.
Result<void> notify_session_with_media_result(const state::AppHandle& app, AppState& state,
                                              std::string_view session_id, std::string_view bridge_message);

// Closes the follow-up as "completed" or "failed" with `summary`, the error (or none)
// and, for "completed", the projection's outputs; adds its checkpoint and trace. A task
// that is gone, or a store that cannot be changed, records nothing.
void finish_media_followup_task(AppState& state, std::string_view task_id, std::string_view status,
                                std::string_view summary, const std::optional<std::string>& error,
                                const std::optional<Json>& projection);

// Records the outcome of a progress message: delivered (`error` none) or failed. A
// follow-up that is no longer "pending" or "running" only gets the trace, so a late
// progress outcome never overwrites a closed follow-up's state.
void finish_media_followup_progress_notification(AppState& state, std::string_view task_id, std::uint64_t done,
                                                 std::uint64_t expected, std::string_view kind,
                                                 const std::optional<std::string>& error);

// What the result task needs, moved into it by the tick.
struct MediaFollowupResultDelivery {
  std::string task_id;
  std::string session_id;
  std::string kind;
  std::string bridge_message;
  std::optional<std::string> failure;
  std::optional<Json> projection;
};

// What the progress task needs.
struct MediaFollowupProgressDelivery {
  std::string task_id;
  std::string session_id;
  std::string kind;
  std::string bridge_message;
  std::uint64_t expected = 0;
  std::uint64_t done = 0;
};

// The bodies of the two tasks, run where they are called.
void run_media_followup_result_task(const state::AppHandle& app, AppState& state,
                                    const MediaFollowupResultDelivery& delivery);
void run_media_followup_progress_task(const state::AppHandle& app, AppState& state,
                                      const MediaFollowupProgressDelivery& delivery);

// Starts the progress task on the blocking pool and returns at once. A handle that
// cannot be kept beyond this call (it carries no state and is not the application's
// own) runs the task here instead.
void dispatch_media_followup_progress_notification(const state::AppHandle& app, AppState& state,
                                                   MediaFollowupProgressDelivery delivery);

// Runs `task` on the blocking pool with a handle it may keep (the application's own,
// or a copy of a handle that carries its state) and that handle's state. A handle that
// cannot be kept beyond this call runs the task here, with `app` and `state`.
void run_followup_task_detached(const state::AppHandle& app, AppState& state,
                                std::function<void(const state::AppHandle&, AppState&)> task);

}  // namespace vantor::media_runtime::followup
