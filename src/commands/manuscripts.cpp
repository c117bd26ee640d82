/*
 * Routes calls on "manuscripts:" channels to their operations through one constant table. A call
 * passes three gates in order: the prefix decides whether it belongs here, the table whether the
 * name is known, and the row's function pointer whether there is something to run. The editor
 * tool's runner goes through the same handler, so both ways in give the same answers for a
 * channel.
 */
#include "commands/manuscripts.h"

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "commands/manuscripts/file_tree.h"
#include "commands/manuscripts/package_views.h"

namespace vantor::commands::manuscripts {

namespace {

// The colon is part of the prefix: "manuscripts" alone is left to other handlers, while
// "manuscripts:" with nothing after it is claimed here and then answered as unknown.
constexpr std::string_view kPrefix = "manuscripts:";

// The channels whose operations are not part of the program yet stand here with no
// operation: they answer that they are not available instead of pretending to work.
constexpr std::array<ManuscriptsChannelEntry, 67> kChannels = {{
    {"manuscripts:list", &list_manuscripts},
    {"manuscripts:read", &read_manuscript},
    {"manuscripts:save", &save_manuscript},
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
    {"manuscripts:get-post-bindings", nullptr},
    {"manuscripts:update-post-bindings", nullptr},
    {"manuscripts:read-post-variant", nullptr},
    {"manuscripts:save-post-variant", nullptr},
    {"manuscripts:get-write-proposal", nullptr},
    {"manuscripts:accept-write-proposal", nullptr},
    {"manuscripts:reject-write-proposal", nullptr},
    {"manuscripts:attach-package-file", nullptr},
    {"manuscripts:attach-external-files", nullptr},
    {"manuscripts:get-package-script-state", nullptr},
    {"manuscripts:update-package-script", nullptr},
    {"manuscripts:confirm-package-script", nullptr},
    {"manuscripts:get-video-project-state", nullptr},
    {"manuscripts:save-video-project-brief", nullptr},
    {"manuscripts:transcribe-package-subtitles", nullptr},
    {"manuscripts:generate-richpost-page-plan", nullptr},
    {"manuscripts:apply-richpost-page-plan", nullptr},
    {"manuscripts:render-richpost-pages", nullptr},
    {"manuscripts:pick-richpost-export-path", nullptr},
    {"manuscripts:save-richpost-export-archive", nullptr},
    {"manuscripts:save-richpost-export-image", nullptr},
    {"manuscripts:save-richpost-card-preview", nullptr},
    {"manuscripts:get-editor-project", nullptr},
    {"manuscripts:save-editor-project", nullptr},
    {"manuscripts:undo-editor-project", nullptr},
    {"manuscripts:redo-editor-project", nullptr},
    {"manuscripts:import-legacy-editor-project", nullptr},
    {"manuscripts:apply-editor-commands", nullptr},
    {"manuscripts:generate-editor-commands", nullptr},
    {"manuscripts:get-editor-runtime-state", nullptr},
    {"manuscripts:update-editor-runtime-state", nullptr},
    {"manuscripts:add-editor-project-marker", nullptr},
    {"manuscripts:update-editor-project-marker", nullptr},
    {"manuscripts:delete-editor-project-marker", nullptr},
    {"manuscripts:add-package-track", nullptr},
    {"manuscripts:move-package-track", nullptr},
    {"manuscripts:delete-package-track", nullptr},
    {"manuscripts:update-package-track-ui", nullptr},
    {"manuscripts:add-package-clip", nullptr},
    {"manuscripts:update-package-clip", nullptr},
    {"manuscripts:delete-package-clip", nullptr},
    {"manuscripts:split-package-clip", nullptr},
    {"manuscripts:duplicate-editor-project-clip", nullptr},
    {"manuscripts:replace-editor-project-clip-asset", nullptr},
    {"manuscripts:insert-package-clip-at-playhead", nullptr},
    {"manuscripts:insert-package-text-at-playhead", nullptr},
    {"manuscripts:insert-package-subtitle-at-playhead", nullptr},
    {"manuscripts:generate-remotion-scene", nullptr},
    {"manuscripts:save-remotion-scene", nullptr},
    {"manuscripts:get-remotion-context", nullptr},
    {"manuscripts:update-package-scene-ui", nullptr},
    {"manuscripts:generate-motion-items", nullptr},
    {"manuscripts:render-remotion-video", nullptr},
    {"manuscripts:ffmpeg-edit", nullptr},
}};

// Compares whole names, case included, and takes the first match, so a second row with the same
// name would never be reached. The pointer refers to the constant table and stays valid for the
// whole run. Null means the name has no row, which is different from a row whose operation is
// null.
const ManuscriptsChannelEntry* find_channel(std::string_view channel) {
  for (const ManuscriptsChannelEntry& entry : kChannels) {
    if (entry.channel == channel) return &entry;
  }
  return nullptr;
}

}  // namespace

// The view covers static storage, so callers may keep it. It includes the rows without an
// operation, so test the pointer before calling through it. The array's declared size has to
// follow its rows: one row too many does not compile, but one too few leaves an unfilled entry at
// the end.
std::span<const ManuscriptsChannelEntry> manuscripts_channel_table() { return kChannels; }

ChannelOutcome handle_manuscripts_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call) {
  // Only a foreign prefix gives not_mine; past this line every call gets an answer or an error
  // from here.
  if (!call.channel.starts_with(kPrefix)) return ChannelOutcome::not_mine();
  const ManuscriptsChannelEntry* entry = find_channel(call.channel);
  if (entry == nullptr) return ChannelOutcome::error(unknown_channel_error(call.channel));
  // Has to come before the call below, which would otherwise go through a null pointer. For
  // example, "manuscripts:ffmpeg-edit" has a row with no operation and gives
  // "manuscripts:ffmpeg-edit is not available". Up to here neither state nor the payload has been
  // touched.
  if (entry->operation == nullptr) return ChannelOutcome::error(fmt::format("{} is not available", call.channel));
  return ChannelOutcome::from(entry->operation(app, state, call.payload));
}

interactive_runtime::ManuscriptsChannelRunner editor_tool_manuscripts_channel_runner() {
  // Captures nothing, so the runner can be stored and called at any time; app and state arrive
  // with each call.
  return [](const shell::AppHandle& app, AppState& state, std::string_view channel,
            Json payload) -> std::optional<Result<Json>> {
    ChannelOutcome outcome =
        handle_manuscripts_channel(app, state, ChannelCall(std::string(channel), std::move(payload), ChannelCaller::agent));
    // An empty optional tells the tool that the channel belongs to another handler. An unknown or
    // unavailable manuscripts channel is not that case: it comes back as a filled optional. Test
    // this before the outcome is moved from below.
    if (outcome.is_not_mine()) return std::nullopt;
    return std::move(outcome).into_result();
  };
}

}  // namespace vantor::commands::manuscripts
