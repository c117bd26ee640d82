#pragma once

// The "backup:" channels: settings, the connection test, a backup now, its status, the
// snapshots and the repository check.

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::backup_channel {

ChannelOutcome handle_backup_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::backup_channel
