#pragma once

// The sample a voice is cloned from: a local audio or video file, found on disk, checked
// for a usable format and, unless the gateway takes it as it is (MP3, WAV, M4A), turned
// into a mono 24 kHz WAV recording by ffmpeg, then read whole into memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"
#include "voice_service/requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::voice_service {

struct VoiceCloneSample {
  // The sample file as resolved; the clone answer reports it as "samplePath".
  std::filesystem::path source_path;
  // The file the bytes were read from: the source, or the converted WAV (already gone).
  std::filesystem::path upload_path;
  std::string bytes;
  std::uint64_t expected_size = 0;  // equals bytes.size()
  // The upload file's name, "voice-sample.wav" when it is not UTF-8.
  std::string upload_file_name;
  std::string mime_type;  // "audio/wav", "audio/mpeg", "audio/mp4"
};

// The extension of the path trimmed and ASCII-lowercased; empty without one or when it
// is not UTF-8.
std::string voice_clone_sample_extension(const std::filesystem::path& path);

// The payload keys that may name the sample, in the order they are looked at.
inline constexpr std::string_view kVoiceCloneSampleKeys[] = {"samplePath", "sampleFilePath", "filePath", "path",
                                                             "voicePath"};

// The sample file the request names, as preparing it resolves it (see below); nothing
// when the request names none.
Result<std::optional<std::filesystem::path>> voice_clone_sample_path(AppState& state, const VoiceCloneRequest& request);

// Prepares the sample the request names (its "samplePath", "sampleFilePath", "filePath",
// "path" or "voicePath"): an absolute path as it is, a relative one under the owner's folder in
// the subject library (with an owner) or the workspace, both through the legacy
// workspace folder swap. "mp3", "wav" and "m4a" go as they are; "aac", "ogg", "mp4",
// "m4v", "mov", "mkv", "avi", "flac", "opus" and "webm" are converted first, in a
// private folder of its own that is removed before this returns; anything else is
// refused. `app` serves only to find an ffmpeg shipped with the application.
Result<VoiceCloneSample> prepare_voice_clone_sample(const state::AppHandle* app, AppState& state,
                                                    const std::optional<std::string>& sample_path,
                                                    const std::optional<std::string>& owner_id);

}  // namespace vantor::voice_service
