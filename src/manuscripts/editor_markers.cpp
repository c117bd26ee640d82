#include "manuscripts/editor_markers.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/editor_command_channels.h"
#include "manuscripts/request_reading.h"
#include "state/app_state.h"

namespace vantor::manuscripts {


// Its own namespace: this file shares a compile batch with the other channel files.
namespace marker_channels {
namespace {

constexpr std::string_view kDefaultMarkerColor = "#3B82F6";
constexpr std::string_view kMarkerNotFound = "Marker not found in editor project";
constexpr std::string_view kMarkersMissing = "Editor project markers missing";

// A requested frame as stored: a negative one counts as 0.
std::optional<std::uint64_t> usable_frame(std::optional<std::int64_t> frame) {
  if (!frame) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*frame, 0));
}

bool marker_has_id(const Json& marker, const std::string& id) {
  const Json* marker_id = json_member(&marker, "id");
  return marker_id && marker_id->is_string() && marker_id->get_ref<const std::string&>() == id;
}

// The project's "markers" list for update and delete; none when the project is not an
// object or has no list.
Json* marker_list(Json& project) {
  if (!project.is_object()) return nullptr;
  auto found = project.find("markers");
  return found != project.end() && found->is_array() ? &*found : nullptr;
}

// The marker channels' edits go through the shared undo-recording edit of the project.
Result<Json> change_editor_project_markers(AppState& state, const std::string& file_path,
                                           const EditorProjectChange& change) {
  auto folder = helpers::resolve_manuscript_path(state, file_path);
  if (!folder) return fail(std::move(folder.error()));
  return change_editor_project_with_undo(state, file_path, *folder, change);
}

// Update and delete: both need "filePath" and "markerId" and a marker list that holds
// the id; `change` then gets the list and the id.
Result<Json> change_existing_marker(AppState& state, const std::optional<std::string>& file_path,
                                    const std::optional<std::string>& marker_id,
                                    const std::function<void(Json& markers, const std::string& marker_id)>& change) {
  if (!file_path || !marker_id) return refusal("filePath and markerId are required");
  return change_editor_project_markers(state, *file_path, [&](Json& project) -> Result<std::optional<Json>> {
    Json* markers = marker_list(project);
    if (!markers) return fail(std::string(kMarkersMissing));
    if (std::none_of(markers->begin(), markers->end(),
                     [&](const Json& entry) { return marker_has_id(entry, *marker_id); })) {
      return refusal(kMarkerNotFound);
    }
    change(*markers, *marker_id);
    return std::nullopt;
  });
}

}  // namespace
}  // namespace marker_channels

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::AddEditorMarkerRequest, "AddEditorMarkerRequest",
    optional("filePath", &R::file_path), optional("frame", &R::frame), optional("color", &R::color),
    optional("label", &R::label));

VANTOR_RECORD(manuscripts::UpdateEditorMarkerRequest, "UpdateEditorMarkerRequest",
    optional("filePath", &R::file_path), optional("markerId", &R::marker_id), optional("frame", &R::frame),
    optional("color", &R::color), optional("label", &R::label));

VANTOR_RECORD(manuscripts::DeleteEditorMarkerRequest, "DeleteEditorMarkerRequest",
    optional("filePath", &R::file_path), optional("markerId", &R::marker_id));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> add_editor_project_marker(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<AddEditorMarkerRequest>(
      payload, [&](const AddEditorMarkerRequest& request) { return add_editor_project_marker(state, request); });
}

Result<Json> add_editor_project_marker(AppState& state, const AddEditorMarkerRequest& request) {
  if (!request.file_path) return refusal("filePath is required");
  return marker_channels::change_editor_project_markers(
      state, *request.file_path, [&](Json& project) -> Result<std::optional<Json>> {
        if (!project.is_object()) return fail("Editor project malformed");
        if (!project.contains("markers")) project["markers"] = Json::array();
        Json& markers = project["markers"];
        if (!markers.is_array()) return fail("Editor project markers malformed");
        markers.push_back(Json{{"color", request.color.value_or(std::string(marker_channels::kDefaultMarkerColor))},
                               {"frame", marker_channels::usable_frame(request.frame).value_or(0)},
                               {"id", make_id("marker")},
                               {"label", request.label.value_or("")}});
        return std::nullopt;
      });
}

Result<Json> update_editor_project_marker(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<UpdateEditorMarkerRequest>(
      payload, [&](const UpdateEditorMarkerRequest& request) { return update_editor_project_marker(state, request); });
}

Result<Json> update_editor_project_marker(AppState& state, const UpdateEditorMarkerRequest& request) {
  return marker_channels::change_existing_marker(
      state, request.file_path, request.marker_id, [&](Json& markers, const std::string& marker_id) {
        Json& marker = *std::find_if(markers.begin(), markers.end(), [&](const Json& entry) {
          return marker_channels::marker_has_id(entry, marker_id);
        });
        if (const auto frame = marker_channels::usable_frame(request.frame)) marker["frame"] = *frame;
        if (request.color) marker["color"] = *request.color;
        if (request.label) marker["label"] = *request.label;
      });
}

Result<Json> delete_editor_project_marker(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<DeleteEditorMarkerRequest>(
      payload, [&](const DeleteEditorMarkerRequest& request) { return delete_editor_project_marker(state, request); });
}

Result<Json> delete_editor_project_marker(AppState& state, const DeleteEditorMarkerRequest& request) {
  return marker_channels::change_existing_marker(
      state, request.file_path, request.marker_id, [&](Json& markers, const std::string& marker_id) {
        markers.erase(std::remove_if(markers.begin(), markers.end(),
                                     [&](const Json& entry) { return marker_channels::marker_has_id(entry, marker_id); }),
                      markers.end());
      });
}

}  // namespace vantor::manuscripts
