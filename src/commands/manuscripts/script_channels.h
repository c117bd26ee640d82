#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The package script and its approval.
namespace vantor::commands::manuscripts {

// "manuscripts:get-package-script-state".
Result<Json> get_package_script_state(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-package-script".
Result<Json> update_package_script(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:confirm-package-script".
Result<Json> confirm_package_script(const shell::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::manuscripts
