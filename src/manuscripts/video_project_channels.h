#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The video project state and brief. Each channel reads its payload once into its
// request, as the payload accessors read keys (a key it does not take is passed over, a
// value of a kind its key does not take counts as missing, null counts as absent); texts
// are trimmed and a blank one counts as none.
namespace vantor::manuscripts {

// "manuscripts:save-video-project-brief": {filePath, content (else brief), source
// ("user" when none)}; a payload that is the path itself saves the empty brief.
struct VideoBriefRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> content;
  std::optional<std::string> brief;
  std::optional<std::string> source;
};

// The video project of the package at `file_path`.
Result<Json> get_video_project_state(AppState& state, std::string_view file_path);
Result<Json> save_video_project_brief(AppState& state, const VideoBriefRequest& request);

// The channels, each reading its payload into its request.
// "manuscripts:get-video-project-state": {filePath}.
Result<Json> get_video_project_state(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> save_video_project_brief(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
