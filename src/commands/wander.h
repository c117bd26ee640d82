#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::chat_sessions_wander {

// The wander channels: "wander:get-random", "wander:get-guided-items",
// "wander:brainstorm" (with the hooks installed by `set_wander_hooks`),
// "wander:list-history" and "wander:delete-history" (bare history id). Any other name
// is not this handler's.
ChannelOutcome handle_wander_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::chat_sessions_wander
