#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The scene composition of a video package. Each channel reads its payload once into its
// request (a key it does not take, or a value of the wrong kind, is refused naming the
// field; null counts as absent); texts are trimmed and a blank one counts as none.
namespace vantor::manuscripts {

// "manuscripts:generate-remotion-scene": {filePath, instructions, sessionId, modelConfig}.
struct SceneGenerateRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> instructions;
  std::optional<std::string> session_id;
  std::optional<ai_model_manager::ModelOverrides> model_config;
};
// "manuscripts:save-remotion-scene": {filePath, scene, baseVersion}: the scene is a patch
// merged into the stored one; naming the version of the scene it was made on, it never
// replaces a scene changed since.
struct SceneSaveRequest {
  std::optional<std::string> file_path;
  Json scene;
  std::optional<std::string> base_version;
};
// "manuscripts:update-package-scene-ui": {filePath, sceneUi}; the scene UI is stored as
// given, the empty one when none is.
struct SceneUiUpdateRequest {
  std::optional<std::string> file_path;
  std::optional<Json> scene_ui;
};

Result<Json> generate_remotion_scene(AppState& state, const SceneGenerateRequest& request);
Result<Json> save_remotion_scene(AppState& state, const SceneSaveRequest& request);
// The scene context of the package at `file_path`.
Result<Json> get_remotion_context(AppState& state, std::string_view file_path);
Result<Json> update_package_scene_ui(AppState& state, const SceneUiUpdateRequest& request);

// The channels, each reading its payload into its request.
Result<Json> generate_remotion_scene(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> save_remotion_scene(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:get-remotion-context": the payload is the package path, or {filePath}.
Result<Json> get_remotion_context(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_package_scene_ui(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
