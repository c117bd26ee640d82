#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Files attached to a package. Each reads its request once ("filePath", "sourcePath",
// "kind", "label", "role"; the external files only "filePath"): a key it does not take,
// or one that is not text, is refused naming it before anything is read or copied. They
// keep the payload signature of the manuscripts area's channel table.
namespace vantor::commands::manuscripts {

// "manuscripts:attach-package-file" for the user: any local file.
Result<Json> attach_package_file(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:attach-package-file" for the agent and other programs: only a file that
// lies inside the workspace once its links are followed; any other is refused with
// {"error": "只能附加工作区内的文件", "success": false} before anything is read.
Result<Json> attach_workspace_package_file(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:attach-external-files".
Result<Json> attach_external_files(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::manuscripts
