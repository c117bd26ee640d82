#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Files attached to a package.
namespace vantor::commands::manuscripts {

// "manuscripts:attach-package-file".
Result<Json> attach_package_file(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:attach-external-files".
Result<Json> attach_external_files(const shell::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::manuscripts
