#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The scene composition of a video package.
namespace vantor::manuscripts {

// "manuscripts:generate-remotion-scene".
Result<Json> generate_remotion_scene(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save-remotion-scene".
Result<Json> save_remotion_scene(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:get-remotion-context".
Result<Json> get_remotion_context(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-package-scene-ui".
Result<Json> update_package_scene_ui(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
