// src/media_runtime/audio_sequence_files.h
//
// The fixed steps of an audio sequence job: where the joined audio goes, which ffmpeg
// codec arguments each output format gets, the silence files between segments, the
// media asset of the joined file and the job's completion. Plain blocking calls, made
// from the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/media_asset_records.h"

namespace vantor::media_runtime {

// Where a joined file lives: relative to the media folder (forward slashes) and absolute.
struct MediaOutputPaths {
  std::string relative_path;
  std::filesystem::path absolute_path;
};

// "generated/tts/<job id>-sequence<attempt suffix>.<format>" under the media folder
// (`attempt_file_suffix`: none for the first attempt); its folder exists afterwards.
Result<MediaOutputPaths> audio_sequence_output_paths(const AppState& state, std::string_view job_id,
                                                     std::int64_t attempt_no, std::string_view format);

// The ffmpeg codec arguments of an output format (compared exactly): pcm_s16le for
// "wav", aac for "m4a", libopus for "ogg", flac for "flac", 128k MP3 otherwise.
std::vector<std::string> audio_sequence_codec_args(std::string_view format);

// How long ffmpeg may take to make one silence file.
inline constexpr std::chrono::minutes kAudioSequenceSilenceTimeLimit{2};

// The job's work folder, "audio-sequences/<job id>" under the media runtime folder (not
// created here).
Result<std::filesystem::path> audio_sequence_work_folder(const AppState& state, std::string_view job_id);

// The sample rate, channel count and codec of a file's first audio stream.
struct AudioStreamShape {
  int sample_rate = 44100;
  int channels = 1;
  std::string codec;  // ffprobe's codec name ("mp3", "pcm_s16le", ...); empty when unknown
};

// How long ffprobe may take to read one file's audio stream.
inline constexpr std::chrono::seconds kAudioStreamProbeTimeLimit{30};

// The shape of `file`'s first audio stream as ffprobe reports it; 44.1 kHz mono and no
// codec, or that part of it, for what cannot be read (no ffprobe, no audio stream, odd
// values).
AudioStreamShape probe_audio_stream_shape(const state::AppHandle& app, const std::filesystem::path& file);

// "<label>-silence.<extension>" in the job's work folder: `seconds` (written with three
// decimals) of silence with `shape`'s sample rate, channels and codec, in that codec's
// usual container (wav, mp3, m4a, ogg, flac); for a codec without one of these, or none,
// the format's codec and the format as extension. Overwrites an earlier file. Errors: "audio sequence silence generation could not
// start ffmpeg: …", "audio sequence silence generation failed[: …]"; a failed run
// leaves no file there.
Result<std::filesystem::path> create_audio_sequence_silence_file(
    const state::AppHandle& app, const AppState& state, std::string_view job_id, std::string_view format,
    double seconds, std::string_view label, const AudioStreamShape& shape = {},
    std::chrono::milliseconds time_limit = kAudioSequenceSilenceTimeLimit);

// Builds the "tts.sequence" media asset of the joined file, puts it at the front of the
// store's media assets and rewrites the media catalogue (an error of that write leaves
// the asset in the store).
Result<store::MediaAssetRecord> register_audio_sequence_asset(AppState& state, const LoadedJob& job,
                                                       std::string relative_path, std::filesystem::path path,
                                                       std::string prompt);

// Records the joined file as the job's "audio" artifact (metadata "asset", "segments",
// "voiceId" of `result`), stores `result`, completes the job and its attempt and logs
// "completed" ("Speech sequence synthesis completed"), in one transaction under the
// worker's lease. A job waiting for its cancel ends cancelled instead; an ended or
// deleted job is left alone.
Result<void> complete_audio_sequence_job(const state::AppHandle& app, const LoadedJob& job, const Json& result);

}  // namespace vantor::media_runtime
