/*
 * Answers the channels that generate and save a scene, fetch its context and update its UI state
 * through `channel_not_available`. The handlers read neither state nor payload and do not call
 * into the `scene` namespace, so a scene sent for saving is not stored by them.
 */
#include "commands/manuscripts/scene_channels.h"

#include "commands/manuscripts/channel_support.h"

namespace vantor::commands::manuscripts {

Result<Json> generate_remotion_scene(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:generate-remotion-scene");
}

Result<Json> save_remotion_scene(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:save-remotion-scene");
}

Result<Json> get_remotion_context(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:get-remotion-context");
}

Result<Json> update_package_scene_ui(const shell::AppHandle&, AppState&, const Json&) {
  return channel_not_available("manuscripts:update-package-scene-ui");
}

}  // namespace vantor::commands::manuscripts
