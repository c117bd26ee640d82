#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Clips of the package timeline.
namespace vantor::commands::manuscripts {

// "manuscripts:add-package-clip".
Result<Json> add_package_clip(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-package-clip".
Result<Json> update_package_clip(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:delete-package-clip".
Result<Json> delete_package_clip(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:split-package-clip".
Result<Json> split_package_clip(const shell::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::manuscripts
