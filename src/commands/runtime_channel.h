#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::runtime_channel {

// The runtime channel: "runtime:", "tasks:", and the team-runtime, collaboration and
// review docket names (in a namespace of its own, so that commands code keeps
// meaning the agent runtime by `runtime::`). It is the last area the dispatcher offers a channel to.
ChannelOutcome handle_runtime_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::runtime_channel
