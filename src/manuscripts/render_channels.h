#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Video render of a package scene.
namespace vantor::manuscripts {

// "manuscripts:render-remotion-video".
Result<Json> render_remotion_video(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
