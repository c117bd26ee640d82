#pragma once

// The requests of the media job channels, each read once from its channel payload at
// the top of its handler: a key the channel does not take, or a value of the wrong
// kind, is refused with the field named; null counts as absent and a null payload as
// an empty one. Texts are trimmed; a blank text counts as none.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantor::media_runtime {

// The channels that name one job ("generation:get-job", "...:cancel-job", ...): its
// "jobId" and, for the wait, "timeoutMs" (a negative one counts as none).
struct MediaJobRequest {
  std::optional<std::string> job_id;
  std::optional<std::uint64_t> timeout_ms;
};
Result<MediaJobRequest> read_media_job_request(const Json& payload);

// "generation:list-jobs" and "generation:list-job-summaries": the columns a listed job
// must equal, "includeArchived" and "limit" (clamped by the list it asks).
struct MediaJobListRequest {
  std::optional<std::string> kind;
  std::optional<std::string> status;
  std::optional<std::string> source;
  std::optional<std::string> manuscript_path;     // the job list only
  std::optional<std::string> video_project_path;  // the job list only
  std::optional<std::string> owner_session_id;
  bool include_archived = false;
  std::optional<std::int64_t> limit;
};
// The job list takes every filter; the summaries all but the two paths.
enum class MediaJobListKind { jobs, summaries };
Result<MediaJobListRequest> read_media_job_list_request(const Json& payload, MediaJobListKind kind);

}  // namespace vantor::media_runtime
