#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// ffmpeg edits of a video package.
namespace vantor::manuscripts {

// "manuscripts:ffmpeg-edit": {filePath, operations (the recipe, not empty),
// intentSummary ("AI video edit" when none)}; the output becomes the scene's base media.
// Read once by the channel: a key it does not take, or a value of the wrong kind, is
// refused naming the field; texts are trimmed, a blank one counts as none.
struct FfmpegEditRequest {
  std::optional<std::string> file_path;
  std::vector<Json> operations;
  std::optional<std::string> intent_summary;
};

Result<Json> ffmpeg_edit(const state::AppHandle& app, AppState& state, const FfmpegEditRequest& request);
// The channel, reading its payload into its request.
Result<Json> ffmpeg_edit(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
