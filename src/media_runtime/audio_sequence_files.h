// src/media_runtime/audio_sequence_files.h
//
// Fixed pieces of an audio sequence job: where the joined audio goes and which ffmpeg
// codec arguments each output format gets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

// Where a joined file lives: relative to the media folder (forward slashes) and absolute.
struct MediaOutputPaths {
  std::string relative_path;
  std::filesystem::path absolute_path;
};

// "generated/tts/<job id>-sequence.<format>" under the media folder; its folder exists
// afterwards.
Result<MediaOutputPaths> audio_sequence_output_paths(const AppState& state, std::string_view job_id,
                                                     std::string_view format);

// The ffmpeg codec arguments of an output format (compared exactly): pcm_s16le for
// "wav", aac for "m4a", libopus for "ogg", flac for "flac", 128k MP3 otherwise.
std::vector<std::string> audio_sequence_codec_args(std::string_view format);

}  // namespace vantor::media_runtime
