// src/media_runtime/video_sequence_files.h
//
// The fixed steps around the segments of a video sequence job: clearing an earlier
// run's output, storing each segment's MP4, joining the segments with ffmpeg's concat
// demuxer, registering the joined video as a media asset with a finished work item,
// and completing the job. Plain blocking calls (file syncs, SQLite, ffmpeg), made from
// the blocking pool; every job write is made only while the worker holds the job.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/audio_sequence_files.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

// How long one join of the segments may run before ffmpeg is stopped.
inline constexpr std::chrono::minutes kVideoSequenceMergeTimeLimit{30};

// One stored segment file.
struct WrittenVideoSegment {
  std::string relative_path;  // "generated/video-sequences/<job>/segment-NNN<attempt suffix>.mp4"
  std::string absolute_path;
  std::string file_url;
  std::filesystem::path path;
};

// "generated/video-sequences/<job id>/segment-<number, at least three digits><attempt
// suffix>.mp4" (`attempt_file_suffix`: none for the job's first attempt).
std::string video_sequence_segment_relative_path(std::string_view job_id, std::int64_t attempt_no,
                                                 std::uint64_t segment_number);

// Deletes the job's "media" and "video_segment" artifact rows (under the worker's
// lease), then their files and the job's "video-sequences/<job id>" work folder. Files
// that cannot be deleted are left.
Result<void> remove_existing_video_sequence_artifacts(AppState& state, const LoadedJob& job);

// Where the segment's file goes (its folder created); the operating system's text when
// the folder cannot be made.
Result<std::filesystem::path> video_sequence_segment_path(const AppState& state, std::string_view job_id,
                                                          std::int64_t attempt_no, std::uint64_t segment_number);

// The record of a segment file already written at its path.
Result<WrittenVideoSegment> video_sequence_segment_file(std::string_view job_id, std::int64_t attempt_no,
                                                        std::uint64_t segment_number,
                                                        const std::filesystem::path& path);

// Writes the segment's bytes (synced, through a fresh temporary sibling) and moves them
// onto its final name, replacing an earlier file of that name.
Result<WrittenVideoSegment> write_video_sequence_segment_bytes(const AppState& state, std::string_view job_id,
                                                               std::int64_t attempt_no, std::uint64_t segment_number,
                                                               std::string_view bytes);

// Joins the segment files in order into the attempt's own
// "generated/video-sequences/<job id>/final<attempt suffix>.mp4" (H.264 yuv420p, AAC,
// fast start) through a ".tmp.mp4" sibling and "concat.txt" in the work folder. Errors: "video sequence has no segments to merge", "video sequence merge
// could not start ffmpeg: …", "video sequence merge failed[: …]".
Result<MediaOutputPaths> merge_video_sequence_with_ffmpeg(
    const state::AppHandle& app, const AppState& state, std::string_view job_id, std::int64_t attempt_no,
    const std::vector<std::filesystem::path>& segment_paths,
    std::chrono::milliseconds time_limit = kVideoSequenceMergeTimeLimit);

// Adds the joined video to the store's media assets with a finished "video-generation"
// work item, rewrites the media catalogue and returns the artifact metadata of the
// video.
Result<Json> register_video_sequence_asset(const state::AppHandle& app, AppState& state, const LoadedJob& job,
                                           std::string relative_path, std::filesystem::path output_path);

// Records the joined video as the job's "media" artifact, stores `result`, completes the
// job and its attempt and logs "completed" ("Video sequence generation completed"), in
// one transaction under the worker's lease. A job waiting for its cancel ends cancelled
// instead; an ended or deleted job is left alone.
Result<void> complete_video_sequence_job(const state::AppHandle& app, const LoadedJob& job, const Json& result);

}  // namespace vantor::media_runtime
