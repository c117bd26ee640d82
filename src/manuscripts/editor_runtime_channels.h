#pragma once

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/editor/editor_runtime.h"
#include "manuscripts/request_fields.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The in-memory editor state of a package.
namespace vantor::manuscripts {

// "manuscripts:get-editor-runtime-state": the package is named as the payload itself or
// its "filePath".
Result<Json> get_editor_runtime_state(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> get_editor_runtime_state(AppState& state, const PackagePathRequest& request);
// "manuscripts:update-editor-runtime-state" (see EditorRuntimeStateUpdate).
Result<Json> update_editor_runtime_state(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_editor_runtime_state(AppState& state, const EditorRuntimeStateUpdate& update);

}  // namespace vantor::manuscripts
