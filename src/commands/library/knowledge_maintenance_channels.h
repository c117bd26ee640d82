#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// The request body limit the knowledge import interface reports (16 MiB).
inline constexpr std::uint64_t kKnowledgeApiBodyLimitBytes = 16ull * 1024 * 1024;

// The knowledge maintenance channels: the knowledge tools, health, deletions, transcription, video subtitles and summaries, and the index folder.
ChannelOutcome handle_knowledge_maintenance_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                                   const Json& payload);

}  // namespace vantor::commands::library
