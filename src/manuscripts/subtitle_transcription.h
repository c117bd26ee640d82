#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Subtitles transcribed from a package clip.
namespace vantor::manuscripts {

// "manuscripts:transcribe-package-subtitles": {filePath, clipId (else itemId), track,
// subtitleStyle (members replacing the default style's)}. Read once by the channel: a
// key it does not take, or a value of the wrong kind, is refused naming the field; texts
// are trimmed, a blank one counts as none.
struct SubtitleTranscribeRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> clip_id;
  std::optional<std::string> item_id;
  std::optional<std::string> track;
  std::optional<record_io::JsonObject> subtitle_style;
};

Result<Json> transcribe_package_subtitles(AppState& state, const SubtitleTranscribeRequest& request);
// The channel, reading its payload into its request.
Result<Json> transcribe_package_subtitles(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
