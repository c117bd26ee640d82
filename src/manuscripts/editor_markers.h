#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Markers of the editor project.
namespace vantor::manuscripts {

// The marker channels' requests: the package "filePath", the marker "markerId", and a
// marker's "frame" (a negative one is 0), "color" and "label".

// "manuscripts:add-editor-project-marker": by default at frame 0, blue, without a label.
struct AddEditorMarkerRequest {
  std::optional<std::string> file_path;
  std::optional<std::int64_t> frame;
  std::optional<std::string> color;
  std::optional<std::string> label;
};
Result<Json> add_editor_project_marker(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> add_editor_project_marker(AppState& state, const AddEditorMarkerRequest& request);

// "manuscripts:update-editor-project-marker": sets what is given.
struct UpdateEditorMarkerRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> marker_id;
  std::optional<std::int64_t> frame;
  std::optional<std::string> color;
  std::optional<std::string> label;
};
Result<Json> update_editor_project_marker(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_editor_project_marker(AppState& state, const UpdateEditorMarkerRequest& request);

// "manuscripts:delete-editor-project-marker".
struct DeleteEditorMarkerRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> marker_id;
};
Result<Json> delete_editor_project_marker(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> delete_editor_project_marker(AppState& state, const DeleteEditorMarkerRequest& request);

}  // namespace vantor::manuscripts
