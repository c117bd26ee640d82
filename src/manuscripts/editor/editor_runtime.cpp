#include "manuscripts/editor/editor_runtime.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <zstd.h>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/request_reading.h"
#include "state/app_state.h"
#include "workspace/physical_paths.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUndoLimit = 80;
// Fast compression: a step is recorded on every edit, and an editor project's JSON,
// repetitive as it is, shrinks to a small fraction even so.
constexpr int kSnapshotCompressionLevel = 1;

using RuntimeMap = std::unordered_map<std::string, store::EditorRuntimeStateRecord>;

std::string fmt_snapshot_error(std::string_view why) {
  return std::string("editor undo snapshot unreadable: ") + std::string(why);
}

std::uint64_t clock_ms() { return static_cast<std::uint64_t>(now_ms()); }

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optional_json(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }
// Non-finite numbers have no JSON form; they are shown as null.
Json float_value(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json record_value(const store::EditorRuntimeStateRecord& record) {
  return Json{
      {"activePanel", optional_text(record.active_panel)},
      {"activeTrackId", optional_text(record.active_track_id)},
      {"canRedo", !record.redo_history.empty()},
      {"canUndo", !record.undo_history.empty()},
      {"canvasRatioPreset", optional_text(record.canvas_ratio_preset)},
      {"drawerPanel", optional_text(record.drawer_panel)},
      {"filePath", record.file_path},
      {"focusedGroupId", optional_text(record.focused_group_id)},
      {"playheadSeconds", float_value(record.playhead_seconds)},
      {"previewTab", optional_text(record.preview_tab)},
      {"sceneItemGroups", optional_json(record.scene_item_groups)},
      {"sceneItemLocks", optional_json(record.scene_item_locks)},
      {"sceneItemOrder", optional_json(record.scene_item_order)},
      {"sceneItemTransforms", optional_json(record.scene_item_transforms)},
      {"sceneItemVisibility", optional_json(record.scene_item_visibility)},
      {"selectedClipId", optional_text(record.selected_clip_id)},
      {"selectedClipIds", optional_json(record.selected_clip_ids)},
      {"selectedSceneId", optional_text(record.selected_scene_id)},
      {"selectedTrackIds", optional_json(record.selected_track_ids)},
      {"sessionId", optional_text(record.session_id)},
      {"timelineZoomPercent", float_value(record.timeline_zoom_percent)},
      {"trackUi", optional_json(record.track_ui)},
      {"updatedAt", record.updated_at},
      {"viewportMaxScrollLeft", float_value(record.viewport_max_scroll_left)},
      {"viewportMaxScrollTop", float_value(record.viewport_max_scroll_top)},
      {"viewportScrollLeft", float_value(record.viewport_scroll_left)},
      {"viewportScrollTop", float_value(record.viewport_scroll_top)},
  };
}

store::EditorRuntimeStateRecord& record_for(RuntimeMap& records, std::string_view key) {
  auto found = records.find(std::string(key));
  if (found == records.end()) {
    found = records.emplace(std::string(key), empty_editor_runtime_state_record(key)).first;
  }
  return found->second;
}

// The keys of the records whose package lies at or below `folder`, each with the part
// of its path below `folder` ("" for the folder itself). Keys are resolved as the
// channels resolve "filePath", outside the map's lock.
Result<std::vector<std::pair<std::string, fs::path>>> keys_below(AppState& state, const fs::path& folder) {
  auto keys = state.editor_runtime_states.with(
      [](const RuntimeMap& records) {
        std::vector<std::string> all;
        all.reserve(records.size());
        for (const auto& [key, record] : records) all.push_back(key);
        return all;
      },
      std::string(kEditorRuntimeLockBroken));
  if (!keys) return fail(std::move(keys.error()));
  const fs::path root = folder.lexically_normal();
  std::vector<std::pair<std::string, fs::path>> below;
  for (std::string& key : *keys) {
    auto resolved = helpers::resolve_manuscript_path(state, trim_text(key));
    if (!resolved) continue;
    const fs::path path = resolved->lexically_normal();
    if (!workspace::path_is_within(path, root)) continue;
    fs::path rest = path.lexically_relative(root);
    if (rest == ".") rest.clear();
    below.emplace_back(std::move(key), std::move(rest));
  }
  return below;
}

}  // namespace

Result<store::EditorProjectSnapshot> pack_editor_project_snapshot(const Json& project) {
  const std::string compact = project.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string packed(ZSTD_compressBound(compact.size()), '\0');
  const std::size_t size =
      ZSTD_compress(packed.data(), packed.size(), compact.data(), compact.size(), kSnapshotCompressionLevel);
  if (ZSTD_isError(size)) return fail(fmt_snapshot_error(ZSTD_getErrorName(size)));
  packed.resize(size);
  packed.shrink_to_fit();
  return store::EditorProjectSnapshot{std::make_shared<const std::string>(std::move(packed))};
}

Result<Json> unpack_editor_project_snapshot(const store::EditorProjectSnapshot& snapshot) {
  if (!snapshot.packed) return fail(fmt_snapshot_error("empty"));
  const std::string& packed = *snapshot.packed;
  const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return fail(fmt_snapshot_error("corrupt"));
  std::string compact(static_cast<std::size_t>(size), '\0');
  const std::size_t got = ZSTD_decompress(compact.data(), compact.size(), packed.data(), packed.size());
  if (ZSTD_isError(got) || got != compact.size()) return fail(fmt_snapshot_error("corrupt"));
  Json value = Json::parse(compact, nullptr, false);
  if (value.is_discarded()) return fail(fmt_snapshot_error("corrupt"));
  return value;
}

store::EditorRuntimeStateRecord empty_editor_runtime_state_record(std::string_view key) {
  store::EditorRuntimeStateRecord record;
  record.file_path = std::string(key);
  record.selected_clip_ids = Json::array();
  record.selected_track_ids = Json::array();
  record.timeline_zoom_percent = 100.0;
  record.updated_at = clock_ms();
  return record;
}

Result<Json> editor_runtime_state_value(AppState& state, std::string_view key) {
  return state.editor_runtime_states.with(
      [&](const RuntimeMap& records) {
        const auto found = records.find(std::string(key));
        return record_value(found != records.end() ? found->second : empty_editor_runtime_state_record(key));
      },
      std::string(kEditorRuntimeLockBroken));
}

Result<std::optional<store::EditorRuntimeStateRecord>> editor_runtime_state_record(AppState& state, std::string_view key) {
  return state.editor_runtime_states.with(
      [&](const RuntimeMap& records) -> std::optional<store::EditorRuntimeStateRecord> {
        const auto found = records.find(std::string(key));
        if (found == records.end()) return std::nullopt;
        return found->second;
      },
      std::string(kEditorRuntimeLockBroken));
}

Result<void> push_editor_project_undo_snapshot(AppState& state, std::string_view key, const Json& snapshot) {
  // Packed outside the map's lock: other packages' edits need not wait for it.
  auto packed = pack_editor_project_snapshot(snapshot);
  if (!packed) return fail(std::move(packed.error()));
  return state.editor_runtime_states.with(
      [&](RuntimeMap& records) {
        store::EditorRuntimeStateRecord& record = record_for(records, key);
        record.undo_history.push_back(std::move(*packed));
        if (record.undo_history.size() > kUndoLimit) {
          record.undo_history.erase(record.undo_history.begin(),
                                    record.undo_history.end() - static_cast<std::ptrdiff_t>(kUndoLimit));
        }
        record.redo_history.clear();
        record.updated_at = clock_ms();
      },
      std::string(kEditorRuntimeLockBroken));
}

Result<void> store_editor_runtime_state(AppState& state, std::string_view key, const EditorRuntimeStateUpdate& update) {
  return state.editor_runtime_states.with(
      [&](RuntimeMap& records) {
        store::EditorRuntimeStateRecord next;
        next.updated_at = clock_ms();
        next.file_path = std::string(key);
        next.session_id = update.session_id;
        next.playhead_seconds = update.playhead_seconds.value_or(0.0);
        next.selected_clip_id = update.selected_clip_id;
        next.active_track_id = update.active_track_id;
        next.selected_scene_id = update.selected_scene_id;
        next.preview_tab = update.preview_tab;
        next.canvas_ratio_preset = update.canvas_ratio_preset;
        next.active_panel = update.active_panel;
        next.drawer_panel = update.drawer_panel;
        next.scene_item_transforms = update.scene_item_transforms;
        next.scene_item_visibility = update.scene_item_visibility;
        next.scene_item_order = update.scene_item_order;
        next.scene_item_locks = update.scene_item_locks;
        next.scene_item_groups = update.scene_item_groups;
        next.focused_group_id = update.focused_group_id;
        next.track_ui = update.track_ui;
        next.viewport_scroll_left = update.viewport_scroll_left.value_or(0.0);
        next.viewport_max_scroll_left = update.viewport_max_scroll_left.value_or(0.0);
        next.viewport_scroll_top = update.viewport_scroll_top.value_or(0.0);
        next.viewport_max_scroll_top = update.viewport_max_scroll_top.value_or(0.0);
        next.timeline_zoom_percent = update.timeline_zoom_percent.value_or(100.0);
        if (update.selected_clip_ids.given) next.selected_clip_ids = sent_json(update.selected_clip_ids);
        if (update.selected_track_ids.given) next.selected_track_ids = sent_json(update.selected_track_ids);

        const auto found = records.find(std::string(key));
        if (found != records.end()) {
          // The two selection lists outlive an update that leaves them out; the history
          // always does.
          store::EditorRuntimeStateRecord& previous = found->second;
          if (!next.selected_clip_ids) next.selected_clip_ids = std::move(previous.selected_clip_ids);
          if (!next.selected_track_ids) next.selected_track_ids = std::move(previous.selected_track_ids);
          next.undo_history = std::move(previous.undo_history);
          next.redo_history = std::move(previous.redo_history);
          previous = std::move(next);
        } else {
          records.emplace(std::string(key), std::move(next));
        }
      },
      std::string(kEditorRuntimeLockBroken));
}

Result<Json> restore_editor_project_from_history(AppState& state, std::string_view key,
                                                 const std::filesystem::path& package_folder, std::string_view action) {
  const bool redo = action == "redo";
  // The whole step is one read-modify-write of the package's editor project.
  auto package_lock = lock_manuscript_package(package_folder);
  auto current = manuscript_package::ensure_editor_project(package_folder);
  if (!current) return fail(std::move(current.error()));

  // The snapshot is only looked at here; it leaves its stack once the file holds it,
  // so a failed write keeps the history as it was.
  auto taken = state.editor_runtime_states.with(
      [&](RuntimeMap& records) -> std::optional<store::EditorProjectSnapshot> {
        store::EditorRuntimeStateRecord& record = record_for(records, key);
        const std::vector<store::EditorProjectSnapshot>& source = redo ? record.redo_history : record.undo_history;
        if (source.empty()) return std::nullopt;
        return source.back();
      },
      std::string(kEditorRuntimeLockBroken));
  if (!taken) return fail(std::move(taken.error()));
  if (!*taken) return refusal(redo ? "Nothing to redo" : "Nothing to undo");
  auto restored = unpack_editor_project_snapshot(**taken);
  if (!restored) return fail(std::move(restored.error()));
  auto replaced = pack_editor_project_snapshot(*current);
  if (!replaced) return fail(std::move(replaced.error()));

  if (auto written = helpers::write_json_value(package_folder / "editor.project.json", *restored); !written) {
    return fail(std::move(written.error()));
  }

  auto moved = state.editor_runtime_states.with(
      [&](RuntimeMap& records) {
        store::EditorRuntimeStateRecord& record = record_for(records, key);
        std::vector<store::EditorProjectSnapshot>& source = redo ? record.redo_history : record.undo_history;
        std::vector<store::EditorProjectSnapshot>& target = redo ? record.undo_history : record.redo_history;
        // Under the package lock nothing else restores this package meanwhile; the check
        // only guards against a step recorded by a caller that skipped that lock.
        if (!source.empty() && source.back() == **taken) source.pop_back();
        target.push_back(std::move(*replaced));
        record.updated_at = clock_ms();
      },
      std::string(kEditorRuntimeLockBroken));
  if (!moved) return fail(std::move(moved.error()));

  auto package_state = manuscript_package::get_manuscript_package_state(package_folder);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"state", std::move(*package_state)}, {"success", true}};
}

Result<void> forget_editor_runtime_states(AppState& state, const fs::path& removed) {
  auto below = keys_below(state, removed);
  if (!below) return fail(std::move(below.error()));
  if (below->empty()) return {};
  return state.editor_runtime_states.with(
      [&](RuntimeMap& records) {
        for (const auto& [key, rest] : *below) records.erase(key);
      },
      std::string(kEditorRuntimeLockBroken));
}

Result<void> move_editor_runtime_states(AppState& state, const fs::path& from, std::string_view to_relative) {
  auto below = keys_below(state, from);
  if (!below) return fail(std::move(below.error()));
  if (below->empty()) return {};
  return state.editor_runtime_states.with(
      [&](RuntimeMap& records) {
        for (const auto& [key, rest] : *below) {
          auto found = records.find(key);
          if (found == records.end()) continue;
          store::EditorRuntimeStateRecord record = std::move(found->second);
          records.erase(found);
          std::string new_key(to_relative);
          if (!rest.empty()) new_key = helpers::join_relative(new_key, rest.generic_string());
          record.file_path = new_key;
          record.updated_at = clock_ms();
          records.insert_or_assign(std::move(new_key), std::move(record));
        }
      },
      std::string(kEditorRuntimeLockBroken));
}

}  // namespace vantor::manuscripts
