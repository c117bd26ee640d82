// src/media_runtime/sequence_ffmpeg.h
//
// One ffmpeg run of the sequence jobs (a video join, a silence file): the fixed leading
// arguments, a time limit, and a failure reported as the caller's prefix followed by
// ffmpeg's trimmed standard error, with the unfinished output deleted.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/app_handle.h"

namespace vantor::media_runtime {

// The failure texts of one kind of run: `could_not_start` is followed by the system's
// text, `failed` by ": " and the trimmed standard error (alone when that is empty).
struct SequenceFfmpegTexts {
  std::string_view could_not_start;
  std::string_view failed;
};

// Runs ffmpeg ("-y", "-hide_banner", "-loglevel", "error", then `arguments`) and waits
// for it, at most `time_limit` (the process group is then killed and the run fails). A
// failed run deletes `output`. The program lookup's error is passed on unchanged.
Result<void> run_sequence_ffmpeg(const state::AppHandle& app, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& output, std::chrono::milliseconds time_limit,
                                 const SequenceFfmpegTexts& texts);

}  // namespace vantor::media_runtime
