#pragma once

#include <string_view>

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "interactive_runtime/tools/editor_tool.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The "manuscripts:" channels of the front end, the in-app command line, the chat
// runtime's editor tool and the media workers.
namespace vantor::commands::manuscripts {

// The error of every manuscripts channel until the package operations exist.
inline constexpr std::string_view kManuscriptsNotAvailable = "manuscripts channels are not available";

// Takes every name that begins with "manuscripts:" and, for now, answers each with
// kManuscriptsNotAvailable without touching a package; other names are not its own.
ChannelOutcome handle_manuscripts_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call);

// The editor tool's way into this handler: each call is made on the agent's behalf.
interactive_runtime::ManuscriptsChannelRunner editor_tool_manuscripts_channel_runner();

}  // namespace vantor::commands::manuscripts
