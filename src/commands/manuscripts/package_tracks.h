/*
 * Declares the handlers of the package track channels, which share one signature so that they can
 * be registered alike.
 */
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
// The handlers take `AppState` by reference, so this forward declaration is enough; code that uses
// its members has to include the full definition.
class AppState;
}  // namespace vantor

// Tracks of the package timeline.
namespace vantor::commands::manuscripts {

// "manuscripts:add-package-track".
Result<Json> add_package_track(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:move-package-track".
Result<Json> move_package_track(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:delete-package-track".
Result<Json> delete_package_track(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-package-track-ui".
Result<Json> update_package_track_ui(const shell::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::manuscripts
