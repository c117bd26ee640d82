// src/media_runtime/video_sequence_worker.h
//
// The worker of a "video_sequence" job: the planned segments are generated one after
// another (submit, poll every 2.5 s for up to 30 minutes, download), each stored as a
// file, a "video_segment" artifact and the job's progress; then they are joined with
// ffmpeg, the joined video becomes a media asset and the job completes. A cancel is
// honoured between segments and before the join. The whole run is blocking work (HTTP
// waits, file syncs, SQLite, ffmpeg) and runs on the blocking pool under the worker
// frame, which renews the job's lease meanwhile; every job write is made under that
// lease. (`run_video_sequence_submit_worker` is declared with the other workers.)
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"

namespace vantor::media_runtime {

// A sequence needs at least this many segments; one segment is an ordinary video job.
inline constexpr std::size_t kVideoSequenceMinSegments = 2;
// The pause before each status poll of a segment's task.
inline constexpr std::chrono::milliseconds kVideoSequencePollInterval{2500};
// How long a segment's task may take after its submission was answered.
inline constexpr std::int64_t kVideoSequenceSegmentPollLimitMs = 1'800'000;

// The video of one generated segment and the provider answer it came with (the submit
// answer when the video came at once, else the last poll answer).
struct VideoSegmentVideo {
  std::string bytes;  // the inline video, or one downloaded without a target file
  // Where a downloaded video went when the generation was given a target file.
  std::optional<std::filesystem::path> file;
  Json provider_response;
};

// Generates one segment from its request: submit, then inline video, a media URL, or
// polling of the provider task, then the download. `settings` is the store's settings
// object; `poll_interval` and `poll_limit_ms` are the constants above unless a caller
// (a test) asks for shorter ones. With `download_target`, a downloaded video streams into
// that file (replacing it once complete; nothing is left there on failure) instead of
// memory.
Result<VideoSegmentVideo> run_video_segment_generation(
    const Json& settings, const LoadedJob& job, const Json& segment_request,
    std::chrono::milliseconds poll_interval = kVideoSequencePollInterval,
    std::int64_t poll_limit_ms = kVideoSequenceSegmentPollLimitMs,
    const std::filesystem::path* download_target = nullptr);

}  // namespace vantor::media_runtime
