#include "manuscripts/operations.h"

#include <array>

#include "manuscripts/clip_duplicate.h"
#include "manuscripts/editor_command_channels.h"
#include "manuscripts/editor_markers.h"
#include "manuscripts/editor_project_channels.h"
#include "manuscripts/editor_runtime_channels.h"
#include "manuscripts/ffmpeg_edit_channel.h"
#include "manuscripts/file_tree.h"
#include "manuscripts/motion_items.h"
#include "manuscripts/package_clips.h"
#include "manuscripts/package_tracks.h"
#include "manuscripts/package_views.h"
#include "manuscripts/playhead_insert.h"
#include "manuscripts/post_bindings.h"
#include "manuscripts/render_channels.h"
#include "manuscripts/richpost_export.h"
#include "manuscripts/richpost_pages.h"
#include "manuscripts/scene_channels.h"
#include "manuscripts/script_channels.h"
#include "manuscripts/subtitle_transcription.h"
#include "manuscripts/video_project_channels.h"
#include "manuscripts/write_proposals.h"

namespace vantor::manuscripts {

namespace {

constexpr std::array<ManuscriptsChannelEntry, 65> kOperations = {{
    {"manuscripts:list", &list_manuscripts},
    {"manuscripts:read", &read_manuscript},
    {"manuscripts:save", &save_manuscript, &save_manuscript_answer},
    {"manuscripts:move", &move_manuscript},
    {"manuscripts:delete", &delete_manuscript},
    {"manuscripts:rename", &rename_manuscript},
    {"manuscripts:create-file", &create_manuscript_file},
    {"manuscripts:create-folder", &create_manuscript_folder},
    {"manuscripts:get-layout", &get_manuscript_layout},
    {"manuscripts:save-layout", &save_manuscript_layout},
    {"manuscripts:pick-export-path", &pick_package_export_path},
    {"manuscripts:upgrade-to-package", &upgrade_manuscript_to_package},
    {"manuscripts:get-package-state", &get_package_state},
    {"manuscripts:get-post-bindings", &get_post_bindings},
    {"manuscripts:update-post-bindings", &update_post_bindings},
    {"manuscripts:read-post-variant", &read_post_variant},
    {"manuscripts:save-post-variant", &save_post_variant},
    {"manuscripts:get-write-proposal", &get_write_proposal},
    {"manuscripts:accept-write-proposal", &accept_write_proposal},
    {"manuscripts:reject-write-proposal", &reject_write_proposal},
    {"manuscripts:get-package-script-state", &get_package_script_state},
    {"manuscripts:update-package-script", &update_package_script},
    {"manuscripts:confirm-package-script", &confirm_package_script},
    {"manuscripts:get-video-project-state", &get_video_project_state},
    {"manuscripts:save-video-project-brief", &save_video_project_brief},
    {"manuscripts:transcribe-package-subtitles", &transcribe_package_subtitles},
    {"manuscripts:generate-richpost-page-plan", &generate_richpost_page_plan},
    {"manuscripts:apply-richpost-page-plan", &apply_richpost_page_plan},
    {"manuscripts:render-richpost-pages", &render_richpost_pages},
    {"manuscripts:pick-richpost-export-path", &pick_richpost_export_path},
    {"manuscripts:save-richpost-export-archive", &save_richpost_export_archive},
    {"manuscripts:save-richpost-export-image", &save_richpost_export_image},
    {"manuscripts:save-richpost-card-preview", &save_richpost_card_preview},
    {"manuscripts:get-editor-project", &get_editor_project},
    {"manuscripts:save-editor-project", &save_editor_project},
    {"manuscripts:undo-editor-project", &undo_editor_project},
    {"manuscripts:redo-editor-project", &redo_editor_project},
    {"manuscripts:import-legacy-editor-project", &import_legacy_editor_project},
    {"manuscripts:apply-editor-commands", &apply_editor_commands},
    {"manuscripts:generate-editor-commands", &generate_editor_commands},
    {"manuscripts:get-editor-runtime-state", &get_editor_runtime_state},
    {"manuscripts:update-editor-runtime-state", &update_editor_runtime_state},
    {"manuscripts:add-editor-project-marker", &add_editor_project_marker},
    {"manuscripts:update-editor-project-marker", &update_editor_project_marker},
    {"manuscripts:delete-editor-project-marker", &delete_editor_project_marker},
    {"manuscripts:add-package-track", &add_package_track},
    {"manuscripts:move-package-track", &move_package_track},
    {"manuscripts:delete-package-track", &delete_package_track},
    {"manuscripts:update-package-track-ui", &update_package_track_ui},
    {"manuscripts:add-package-clip", &add_package_clip},
    {"manuscripts:update-package-clip", &update_package_clip},
    {"manuscripts:delete-package-clip", &delete_package_clip},
    {"manuscripts:split-package-clip", &split_package_clip},
    {"manuscripts:duplicate-editor-project-clip", &duplicate_editor_project_clip},
    {"manuscripts:replace-editor-project-clip-asset", &replace_editor_project_clip_asset},
    {"manuscripts:insert-package-clip-at-playhead", &insert_package_clip_at_playhead},
    {"manuscripts:insert-package-text-at-playhead", &insert_package_text_at_playhead},
    {"manuscripts:insert-package-subtitle-at-playhead", &insert_package_subtitle_at_playhead},
    {"manuscripts:generate-remotion-scene", &generate_remotion_scene},
    {"manuscripts:save-remotion-scene", &save_remotion_scene},
    {"manuscripts:get-remotion-context", &get_remotion_context},
    {"manuscripts:update-package-scene-ui", &update_package_scene_ui},
    {"manuscripts:generate-motion-items", &generate_motion_items},
    {"manuscripts:render-remotion-video", &render_remotion_video},
    {"manuscripts:ffmpeg-edit", &ffmpeg_edit},
}};

// The narrower forms for callers held to the workspace.
constexpr std::array<ManuscriptsChannelEntry, 4> kWorkspaceOnlyOperations = {{
    {"manuscripts:read", &read_manuscript_in_folder},
    {"manuscripts:render-remotion-video", &render_workspace_remotion_video},
    {"manuscripts:save-richpost-export-archive", &save_workspace_richpost_export_archive},
    {"manuscripts:save-richpost-export-image", &save_workspace_richpost_export_image},
}};

}  // namespace

std::span<const ManuscriptsChannelEntry> manuscripts_operation_table() { return kOperations; }

const ManuscriptsChannelEntry* find_manuscripts_operation(std::string_view channel, bool workspace_only) {
  if (workspace_only) {
    for (const ManuscriptsChannelEntry& entry : kWorkspaceOnlyOperations) {
      if (entry.channel == channel) return &entry;
    }
  }
  for (const ManuscriptsChannelEntry& entry : kOperations) {
    if (entry.channel == channel) return &entry;
  }
  return nullptr;
}

}  // namespace vantor::manuscripts
