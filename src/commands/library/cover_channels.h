#pragma once

#include <string_view>

#include "base/json.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// The "cover:" channels: generated covers, the cover template catalogue and cover generation.
// The template channels copy in local images the caller names: any file for the user,
// only files inside the workspace for the agent and the local listener.
ChannelOutcome handle_cover_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                   const Json& payload, ChannelCaller caller);

}  // namespace vantor::commands::library
