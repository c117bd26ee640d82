// src/media_runtime/audio_sequence_merge.h
//
// Joining the pieces of an audio sequence (speech and silence files, in playing order)
// into one file of the output format with a single ffmpeg run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "media_runtime/audio_sequence_files.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

// How long one merge may run before ffmpeg is stopped and the merge fails.
inline constexpr std::chrono::minutes kAudioSequenceMergeTimeLimit{10};

// Writes "concat.txt" into the job's work folder ("audio-sequences/<job id>" under the
// media runtime folder), runs ffmpeg's concat demuxer into a ".tmp.<format>" sibling of
// the attempt's final file and renames it to that file (`audio_sequence_output_paths`). Blocks the calling thread until ffmpeg exits or its
// time limit passes. A failed run leaves no temporary output; "concat.txt" stays.
Result<MediaOutputPaths> merge_audio_sequence_with_ffmpeg(
    const state::AppHandle& app, const AppState& state, std::string_view job_id, std::int64_t attempt_no,
    std::string_view format,
    const std::vector<std::filesystem::path>& files,
    std::chrono::milliseconds time_limit = kAudioSequenceMergeTimeLimit);

}  // namespace vantor::media_runtime
