#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The editor project document and its history.
namespace vantor::manuscripts {

// "manuscripts:get-editor-project". The answer's "version" names the stored file.
Result<Json> get_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:save-editor-project". With a "baseVersion" (as a get or an earlier save
// answered it) a project changed since is not replaced: the answer is the conflict
// refusal carrying the stored text and its version. Success answers the new "version".
Result<Json> save_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:undo-editor-project".
Result<Json> undo_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:redo-editor-project".
Result<Json> redo_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:import-legacy-editor-project".
Result<Json> import_legacy_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
