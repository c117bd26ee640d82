#include "commands/manuscripts/manuscripts.h"

#include <array>
#include <optional>
#include <string>


#include "commands/dispatcher.h"
#include "commands/manuscripts/attachments.h"
#include "commands/manuscripts/clip_duplicate.h"
#include "commands/manuscripts/editor_command_channels.h"
#include "commands/manuscripts/editor_markers.h"
#include "commands/manuscripts/editor_project_channels.h"
#include "commands/manuscripts/editor_runtime_channels.h"
#include "commands/manuscripts/ffmpeg_edit_channel.h"
#include "commands/manuscripts/file_tree.h"
#include "commands/manuscripts/motion_items.h"
#include "commands/manuscripts/package_clips.h"
#include "commands/manuscripts/package_tracks.h"
#include "commands/manuscripts/package_views.h"
#include "commands/manuscripts/playhead_insert.h"
#include "commands/manuscripts/post_bindings.h"
#include "commands/manuscripts/render_channels.h"
#include "commands/manuscripts/richpost_export.h"
#include "commands/manuscripts/richpost_pages.h"
#include "commands/manuscripts/scene_channels.h"
#include "commands/manuscripts/script_channels.h"
#include "commands/manuscripts/subtitle_transcription.h"
#include "commands/manuscripts/video_project_channels.h"
#include "commands/manuscripts/write_proposals.h"

namespace vantor::commands::manuscripts {

namespace {

constexpr std::string_view kPrefix = "manuscripts:";

constexpr std::array<ManuscriptsChannelEntry, 67> kChannels = {{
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
    {"manuscripts:attach-package-file", &attach_package_file},
    {"manuscripts:attach-external-files", &attach_external_files},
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

// The channels the agent and other programs on this machine reach in a narrower form
// than the user: what they read or copy stays inside the workspace.
constexpr std::array<ManuscriptsChannelEntry, 2> kOutsideCallerChannels = {{
    {"manuscripts:read", &read_manuscript_in_folder},
    {"manuscripts:attach-package-file", &attach_workspace_package_file},
}};

bool is_outside_caller(ChannelCaller caller) {
  return caller == ChannelCaller::agent || caller == ChannelCaller::local_listener;
}

const ManuscriptsChannelEntry* find_channel(std::string_view channel, ChannelCaller caller) {
  if (is_outside_caller(caller)) {
    for (const ManuscriptsChannelEntry& entry : kOutsideCallerChannels) {
      if (entry.channel == channel) return &entry;
    }
  }
  for (const ManuscriptsChannelEntry& entry : kChannels) {
    if (entry.channel == channel) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const ManuscriptsChannelEntry> manuscripts_channel_table() { return kChannels; }

ChannelOutcome handle_manuscripts_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call) {
  if (!call.channel.starts_with(kPrefix)) return ChannelOutcome::not_mine();
  const ManuscriptsChannelEntry* entry = find_channel(call.channel, call.caller);
  if (entry == nullptr) return ChannelOutcome::error(unknown_channel_error(call.channel));
  if (entry->answer_operation != nullptr) return ChannelOutcome::from(entry->answer_operation(app, state, call.payload));
  return ChannelOutcome::from(entry->operation(app, state, call.payload));
}

interactive_runtime::ManuscriptsChannelRunner editor_tool_manuscripts_channel_runner() {
  return [](const shell::AppHandle& app, AppState& state, std::string_view channel,
            Json payload) -> std::optional<Result<Json>> {
    ChannelOutcome outcome =
        handle_manuscripts_channel(app, state, ChannelCall(std::string(channel), std::move(payload), ChannelCaller::agent));
    if (outcome.is_not_mine()) return std::nullopt;
    return std::move(outcome).into_result();
  };
}

}  // namespace vantor::commands::manuscripts
