#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_outcome.h"
#include "knowledge/youtube_entries.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Workspace data kept in the store: work items, archive profiles with their samples,
// and the saving of a YouTube video as a knowledge note.
namespace vantor::commands::workspace_data {

// Offers the channel to long-term memory first (its "memory:" channels); otherwise
// "work:list", "work:get", "work:ready", "work:update", "youtube:save-note" and the eight
// "archives:" channels. Any other name is not this handler's.
ChannelOutcome handle_workspace_data_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                             const Json& payload);

// Reads the payload of "youtube:save-note": an object by its keys, or an array of the
// five values in order (videoId, videoUrl, title, description, thumbnailUrl). The error
// describes what was wrong.
Result<knowledge::YoutubeSavePayload> read_youtube_save_payload(const Json& payload);

// The archive channels; nothing when the channel is not one of the eight.
std::optional<Result<Json>> handle_archive_channel(const state::AppHandle& app, AppState& state,
                                                   std::string_view channel, const Json& payload);

}  // namespace vantor::commands::workspace_data
