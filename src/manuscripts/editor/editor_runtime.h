#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "store/manuscript_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The in-memory editor state of each package, with its undo and redo history. Keyed by
// the "filePath" text of the channels; never written to disk.
namespace vantor::manuscripts {

// The error of every operation once a holder of the map's lock was aborted.
inline constexpr std::string_view kEditorRuntimeLockBroken = "editor runtime state lock 已损坏";

// A fresh record for `key`.
store::EditorRuntimeStateRecord empty_editor_runtime_state_record(std::string_view key);
// The record's JSON form, or the default object when the package has none (nothing is
// created).
Result<Json> editor_runtime_state_value(AppState& state, std::string_view key);
// A copy of the package's record, or none.
Result<std::optional<store::EditorRuntimeStateRecord>> editor_runtime_state_record(AppState& state, std::string_view key);
// Records `snapshot` (the project before the caller's edit) as one undo step; the newest
// 80 steps are kept per package and the redo history is emptied.
Result<void> push_editor_project_undo_snapshot(AppState& state, std::string_view key, const Json& snapshot);
// "manuscripts:update-editor-runtime-state": the view state of the package "filePath".
// A selection list given as null clears the selection; one left out keeps it.
struct EditorRuntimeStateUpdate {
  std::optional<std::string> file_path;
  std::optional<std::string> session_id;
  std::optional<double> playhead_seconds;
  std::optional<std::string> selected_clip_id;
  Sent<Json> selected_clip_ids;
  std::optional<std::string> active_track_id;
  Sent<Json> selected_track_ids;
  std::optional<std::string> selected_scene_id;
  std::optional<std::string> preview_tab;
  std::optional<std::string> canvas_ratio_preset;
  std::optional<std::string> active_panel;
  std::optional<std::string> drawer_panel;
  std::optional<Json> scene_item_transforms;
  std::optional<Json> scene_item_visibility;
  std::optional<Json> scene_item_order;
  std::optional<Json> scene_item_locks;
  std::optional<Json> scene_item_groups;
  std::optional<std::string> focused_group_id;
  std::optional<Json> track_ui;
  std::optional<double> viewport_scroll_left;
  std::optional<double> viewport_max_scroll_left;
  std::optional<double> viewport_scroll_top;
  std::optional<double> viewport_max_scroll_top;
  std::optional<double> timeline_zoom_percent;
};
// Replaces the package's view state with `update` (a full replacement: every view value
// it leaves out returns to its default, except the two selection lists); the undo and
// redo history stay.
Result<void> store_editor_runtime_state(AppState& state, std::string_view key, const EditorRuntimeStateUpdate& update);
// "undo" or "redo" (any other word acts as "undo"): writes the taken project and
// answers {"state", "success": true}, or {"error": "Nothing to undo"/"Nothing to redo",
// "success": false}. Holds the package lock (`lock_manuscript_package`) itself, so the
// caller must not. The history moves only once the file holds the restored project.
Result<Json> restore_editor_project_from_history(AppState& state, std::string_view key,
                                                 const std::filesystem::path& package_folder, std::string_view action);

// A project as one undo step (its compact JSON, compressed), and back.
Result<store::EditorProjectSnapshot> pack_editor_project_snapshot(const Json& project);
Result<Json> unpack_editor_project_snapshot(const store::EditorProjectSnapshot& snapshot);

// Forgets the state and history of every package at or below `removed` (a path as
// `helpers::resolve_manuscript_path` gives it), whatever key text named it: a package
// created there later starts without the deleted one's history.
Result<void> forget_editor_runtime_states(AppState& state, const std::filesystem::path& removed);

// Carries the state and history of every package at or below `from` over to the same
// place below `to`, keyed by `to_relative` (the path the channels now answer for `to`)
// and what follows it, so undo goes on working after a move or rename and nothing is
// left behind for a package later created at the old place.
Result<void> move_editor_runtime_states(AppState& state, const std::filesystem::path& from,
                                        std::string_view to_relative);

}  // namespace vantor::manuscripts
