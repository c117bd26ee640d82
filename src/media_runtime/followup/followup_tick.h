// src/media_runtime/followup/followup_tick.h
//
// The follow-up tick: on every dispatcher tick each watched follow-up reads its job's
// projection and decides whether a progress message or the result is due. A due
// message is first claimed in the store, so no later tick (and no restart) starts it
// again, and only then handed to a notification task that posts it into the chat.
#pragma once

#include <cstdint>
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

// A follow-up ends with the timeout result this long after it was registered.
inline constexpr std::int64_t kFollowupTimeoutMs = 3'600'000;

// One watched follow-up as the tick sees it, built afresh from its task on every tick.
struct MediaFollowupCandidate {
  std::string task_id;
  std::string session_id;
  std::string job_id;
  std::string kind;  // "image", "video" or "audio"
  std::string progress_notification_status;
  std::uint64_t expected_count = 1;
  std::uint64_t progress_notified_count = 0;
  std::int64_t progress_retry_not_before = 0;
  std::int64_t created_at = 0;
};

// The candidate of a task, or nothing when the task is not watched: not a
// "media-followup", not "pending" or "running", or without text "sessionId" and "jobId".
std::optional<MediaFollowupCandidate> media_followup_candidate(const runtime_records::RuntimeTask& task);

// Handles every watched follow-up once, in task order. Fails only with the store lock's
// text, which also ends the tick.
Result<void> tick_media_followups(const state::AppHandle& app, AppState& state);

// The Markdown gallery of the artifacts: one image embed ("image") or link ("video",
// "audio") per artifact with a preview URL or absolute path, separated by blank lines.
std::string markdown_gallery_from_artifacts(std::string_view kind, const std::vector<Json>& artifacts);

// The bridge message of a finished job: its gallery under the result instruction.
std::string build_success_bridge_message(std::string_view kind, std::string_view job_id,
                                         const std::vector<Json>& artifacts);
// The bridge message of a job that ended without a result.
std::string build_failure_bridge_message(std::string_view kind, std::string_view job_id, std::string_view error);

// Starts the result task for a claimed follow-up on the blocking pool and returns at
// once; with a handle that cannot be kept beyond the call it runs here.
void dispatch_media_followup_notification(const state::AppHandle& app, AppState& state,
                                          const MediaFollowupCandidate& candidate, std::string bridge_message,
                                          std::optional<std::string> failure, std::optional<Json> projection);

}  // namespace vantor::media_runtime::followup
