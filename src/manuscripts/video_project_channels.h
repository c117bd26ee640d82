#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The video project state and brief.
namespace vantor::manuscripts {

// "manuscripts:get-video-project-state".
Result<Json> get_video_project_state(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save-video-project-brief".
Result<Json> save_video_project_brief(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
