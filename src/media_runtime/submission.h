// src/media_runtime/submission.h
//
// Turning a media request into a durable queued job: its kind, source, priority,
// provider and model are settled, its media references are resolved against the asking
// session's files, and the job is stored with its first attempt before the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

// A media request as it is submitted: the request itself, stored as the job's request
// (its media references resolved against the asking session's files), and the keys the
// job's envelope is settled from, read once. A key's value of another kind than the
// envelope reads counts as absent, as it always has: the request is the caller's own
// content and the workers read the rest of it.
struct MediaJobSubmission {
  Json request;
  std::optional<std::string> session_id;  // "sessionId", else "ownerSessionId"
  std::optional<std::string> source;
  std::optional<std::string> priority;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> project_id;
  std::optional<std::string> manuscript_path;
  std::optional<std::string> video_project_path;
  // Whether "source", "videoProjectPath" or "manuscriptPath", "toolCallId" or
  // "sessionId" are given at all, whatever their values: the last two tell where a
  // request without a "source" came from.
  bool names_source = false;
  bool names_project = false;
  bool names_tool_call = false;
  std::size_t segment_count = 0;  // of the "videoSegments" (else "segments") list
  std::optional<std::int64_t> duration_seconds;
};

// The submission of a request (trimmed texts, a blank one counting as none).
MediaJobSubmission read_media_job_submission(const Json& request);

// The request's "source", else "manuscripts" for one that names a project path, "tool"
// for one that names a tool call or session, else "generation_studio".
std::string media_job_source(const MediaJobSubmission& submission);

// Stores a new "queued" job of `kind` (a "video" with several segments or a duration of
// 16 s or more becomes "video_sequence") with its first attempt and its "accepted"
// event, makes sure the dispatcher runs and announces the job. The answer holds
// "success", "jobId", "status", "kind", "source", "priority", "providerKey",
// "providerModel" and "acceptedAt". Errors: the database's, the store's, a media
// reference's, the model-default repair's, a missing or unusable default image model,
// or the dispatcher's (the job is stored then and waits in the queue).
Result<Json> submit_media_job(const state::AppHandle& app, AppState& state, std::string_view kind,
                              MediaJobSubmission submission);

// The default image model: the "image" route's model in "ai_model_routes_json", else
// the "image_model" setting; trimmed, nothing when blank.
std::optional<std::string> configured_image_model_from_settings(const Json& settings);

// Whether a model id offered for images names a video model.
bool looks_like_video_model_id(std::string_view model_id);

// The first integer under the keys, in order: a JSON integer within the signed 64-bit
// range, or a text holding a decimal integer. Other values are passed over.
std::optional<std::int64_t> payload_i64_any(const Json& value, std::initializer_list<std::string_view> keys);

// The first number under the keys, in order: any JSON number, or a text holding one.
std::optional<double> payload_f64_any(const Json& value, std::initializer_list<std::string_view> keys);

}  // namespace vantor::media_runtime
