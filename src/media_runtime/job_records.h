// src/media_runtime/job_records.h
//
// The rows of the media job database read into records. Statuses, kinds and
// priorities stay the lower-case texts stored in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"

namespace vantor::media_runtime {

// The texts of "media_jobs"."status" and "media_job_attempts"."status".
namespace MediaJobStatus {
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kSubmitting = "submitting";
inline constexpr const char* kPolling = "polling";
inline constexpr const char* kDownloading = "downloading";
inline constexpr const char* kPersisting = "persisting";
inline constexpr const char* kBinding = "binding";
inline constexpr const char* kCancelRequested = "cancel_requested";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kCompleted = "completed";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kDeadLettered = "dead_lettered";
inline constexpr const char* kAccepted = "accepted";
inline constexpr const char* kSubmitted = "submitted";
}  // namespace MediaJobStatus

// The texts of "media_jobs"."kind".
namespace MediaJobKind {
inline constexpr const char* kImage = "image";
inline constexpr const char* kVideo = "video";
inline constexpr const char* kVideoSequence = "video_sequence";
inline constexpr const char* kAudio = "audio";
inline constexpr const char* kAudioSequence = "audio_sequence";
inline constexpr const char* kVoiceClone = "voice_clone";
}  // namespace MediaJobKind

// The texts of "media_jobs"."priority".
namespace MediaJobPriority {
inline constexpr const char* kInteractive = "interactive";
inline constexpr const char* kBackground = "background";
inline constexpr const char* kBatch = "batch";
}  // namespace MediaJobPriority

// "completed", "failed", "cancelled" or "dead_lettered".
bool is_final_media_job_status(std::string_view status);

// One "media_jobs" row.
struct MediaJobRecord {
  std::string job_id;
  std::string kind;
  std::string source;
  std::string priority;
  std::string status;
  std::string provider_key;
  std::optional<std::string> provider_model;
  Json request_json;  // null when the stored text is not JSON
  std::optional<Json> result_json;
  std::optional<std::string> project_id;
  std::optional<std::string> manuscript_path;
  std::optional<std::string> video_project_path;
  std::optional<std::string> owner_session_id;
  std::int64_t current_attempt_no = 1;
  std::optional<std::string> cancel_reason;
  std::optional<std::string> archived_at;
  std::optional<std::string> archive_reason;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;
};

// One "media_job_attempts" row.
struct MediaJobAttemptRecord {
  std::string attempt_id;
  std::string job_id;
  std::int64_t attempt_no = 1;
  std::string status;
  std::optional<std::string> provider_task_id;
  std::optional<std::string> provider_status_url;
  std::string idempotency_key;
  std::optional<std::string> lease_owner;
  std::optional<std::int64_t> lease_expires_at;
  std::optional<std::int64_t> next_poll_at;
  std::optional<std::int64_t> retry_not_before_at;
  std::optional<std::string> last_error;
  std::optional<Json> response_json;
  std::string created_at;
  std::string updated_at;
};

// One "media_job_artifacts" row.
struct MediaJobArtifactRecord {
  std::string artifact_id;
  std::string job_id;
  std::string kind;
  std::optional<std::string> relative_path;
  std::optional<std::string> absolute_path;
  std::optional<std::string> mime_type;
  std::optional<std::string> preview_url;
  std::optional<Json> metadata_json;
  std::string created_at;
};

// A job with the attempt whose "attempt_no" is the job's "current_attempt_no".
struct LoadedJob {
  MediaJobRecord job;
  MediaJobAttemptRecord attempt;
};

}  // namespace vantor::media_runtime
