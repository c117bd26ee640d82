#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Markers of the editor project.
namespace vantor::manuscripts {

// "manuscripts:add-editor-project-marker".
Result<Json> add_editor_project_marker(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-editor-project-marker".
Result<Json> update_editor_project_marker(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:delete-editor-project-marker".
Result<Json> delete_editor_project_marker(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
