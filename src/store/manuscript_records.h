#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

// One entry of the manuscripts tree (a folder, a manuscript package or a Markdown
// file) as the front end receives it; never stored. Its one written form is a value
// whose absent keys are left out.
struct FileNode {
  std::string name;
  std::string path;
  bool is_directory = false;  // true only for a plain folder
  std::optional<std::vector<FileNode>> children;  // present for folders, possibly empty
  std::optional<std::string> status;
  std::optional<std::string> title;
  std::optional<std::string> draft_type;
  std::optional<std::int64_t> updated_at;  // epoch milliseconds, written as a number
  std::optional<std::string> summary;
  std::optional<std::string> richpost_preview_file;
  std::optional<std::string> richpost_preview_file_url;
  std::optional<std::int64_t> richpost_preview_updated_at;
  std::optional<std::string> richpost_preview_page_file;
  std::optional<std::string> richpost_preview_page_file_url;
  std::optional<std::int64_t> richpost_preview_page_updated_at;

  bool operator==(const FileNode&) const = default;
};
VANTOR_DECLARE_RECORD_IO(FileNode);

// The front-end form of a list of tree nodes: a JSON array in list order.
Json file_nodes_value(const std::vector<FileNode>& nodes);

// A pending AI rewrite of a manuscript, waiting to be accepted or rejected (store key
// "manuscriptWriteProposals"). Both written forms hold all eleven keys, absent
// optional values as null.
struct ManuscriptWriteProposalRecord {
  std::string id;
  std::string file_path;
  std::optional<std::string> session_id;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> draft_type;
  std::optional<std::string> title;
  std::optional<Json> metadata;  // null reads as absent
  std::string base_content;
  std::string proposed_content;
  std::string created_at;
  std::string updated_at;

  bool operator==(const ManuscriptWriteProposalRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ManuscriptWriteProposalRecord);

// One past editor project held for undo or redo: its compact JSON, compressed, so a
// long history of a large project stays small. The bytes never change once made, so
// copies of a record share them.
struct EditorProjectSnapshot {
  std::shared_ptr<const std::string> packed;

  bool operator==(const EditorProjectSnapshot& other) const {
    return packed == other.packed || (packed && other.packed && *packed == *other.packed);
  }
};

// The editor state of one manuscript package. It lives only in memory, in the
// application state's map of editor states; its JSON form (with the histories shown
// as "canUndo" and "canRedo") is built by the manuscripts channel. Copies are deep.
struct EditorRuntimeStateRecord {
  std::string file_path;
  std::optional<std::string> session_id;
  double playhead_seconds = 0.0;
  std::optional<std::string> selected_clip_id;
  std::optional<Json> selected_clip_ids;
  std::optional<std::string> active_track_id;
  std::optional<Json> selected_track_ids;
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
  double viewport_scroll_left = 0.0;
  double viewport_max_scroll_left = 0.0;
  double viewport_scroll_top = 0.0;
  double viewport_max_scroll_top = 0.0;
  double timeline_zoom_percent = 0.0;
  std::vector<EditorProjectSnapshot> undo_history;
  std::vector<EditorProjectSnapshot> redo_history;
  // Epoch milliseconds. Held in 64 bits: millisecond times stay far below that range.
  std::uint64_t updated_at = 0;

  bool operator==(const EditorRuntimeStateRecord&) const = default;
};

}  // namespace vantor::store
