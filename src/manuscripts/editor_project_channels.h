#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The editor project document and its history.
namespace vantor::manuscripts {

// "manuscripts:get-editor-project": the package is named as the payload itself or its
// "filePath". The answer's "version" names the stored file.
Result<Json> get_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> get_editor_project(AppState& state, const PackagePathRequest& request);

// "manuscripts:save-editor-project": the "project" (an object) as the editor project of
// the package "filePath". With a "baseVersion" (as a get or an earlier save answered it)
// a project changed since is not replaced: the answer is the conflict refusal carrying
// the stored text and its version. Success answers the new "version".
struct SaveEditorProjectRequest {
  std::optional<std::string> file_path;
  std::optional<Json> project;
  std::optional<std::string> base_version;
};
Result<Json> save_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> save_editor_project(AppState& state, SaveEditorProjectRequest request);

// The history and legacy import channels name the package "filePath" only.
struct EditorProjectFileRequest {
  std::optional<std::string> file_path;
};
// "manuscripts:undo-editor-project".
Result<Json> undo_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:redo-editor-project".
Result<Json> redo_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
// "undo" or "redo", as restore_editor_project_from_history takes it.
Result<Json> restore_editor_project(AppState& state, const EditorProjectFileRequest& request, std::string_view action);
// "manuscripts:import-legacy-editor-project".
Result<Json> import_legacy_editor_project(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> import_legacy_editor_project(AppState& state, const EditorProjectFileRequest& request);

}  // namespace vantor::manuscripts
