#include "manuscripts/editor_runtime_channels.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "manuscripts/channel_support.h"
#include "manuscripts/editor/editor_runtime.h"
#include "manuscripts/request_reading.h"

namespace vantor::manuscripts {

namespace {

Result<Json> runtime_state_answer(AppState& state, const std::string& key) {
  auto value = editor_runtime_state_value(state, key);
  if (!value) return fail(std::move(value.error()));
  return Json{{"state", std::move(*value)}, {"success", true}};
}

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::EditorRuntimeStateUpdate, "EditorRuntimeStateUpdate",
    optional("filePath", &R::file_path), optional("sessionId", &R::session_id),
    optional("playheadSeconds", &R::playhead_seconds), optional("selectedClipId", &R::selected_clip_id),
    defaulted("selectedClipIds", &R::selected_clip_ids), optional("activeTrackId", &R::active_track_id),
    defaulted("selectedTrackIds", &R::selected_track_ids), optional("selectedSceneId", &R::selected_scene_id),
    optional("previewTab", &R::preview_tab), optional("canvasRatioPreset", &R::canvas_ratio_preset),
    optional("activePanel", &R::active_panel), optional("drawerPanel", &R::drawer_panel),
    optional("sceneItemTransforms", &R::scene_item_transforms),
    optional("sceneItemVisibility", &R::scene_item_visibility),
    optional("sceneItemOrder", &R::scene_item_order), optional("sceneItemLocks", &R::scene_item_locks),
    optional("sceneItemGroups", &R::scene_item_groups), optional("focusedGroupId", &R::focused_group_id),
    optional("trackUi", &R::track_ui), optional("viewportScrollLeft", &R::viewport_scroll_left),
    optional("viewportMaxScrollLeft", &R::viewport_max_scroll_left),
    optional("viewportScrollTop", &R::viewport_scroll_top),
    optional("viewportMaxScrollTop", &R::viewport_max_scroll_top),
    optional("timelineZoomPercent", &R::timeline_zoom_percent));

}  // namespace vantor

namespace vantor::manuscripts {

Result<Json> get_editor_runtime_state(const state::AppHandle&, AppState& state, const Json& payload) {
  auto request = record_io::read_request<PackagePathRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  return get_editor_runtime_state(state, *request);
}

Result<Json> get_editor_runtime_state(AppState& state, const PackagePathRequest& request) {
  if (!request.file_path) return refusal("filePath is required");
  return runtime_state_answer(state, *request.file_path);
}

Result<Json> update_editor_runtime_state(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<EditorRuntimeStateUpdate>(
      payload, [&](const EditorRuntimeStateUpdate& update) { return update_editor_runtime_state(state, update); });
}

Result<Json> update_editor_runtime_state(AppState& state, const EditorRuntimeStateUpdate& update) {
  if (!update.file_path) return refusal("filePath is required");
  if (auto updated = store_editor_runtime_state(state, *update.file_path, update); !updated) {
    return fail(std::move(updated.error()));
  }
  return runtime_state_answer(state, *update.file_path);
}

}  // namespace vantor::manuscripts
