#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::mcp_tools {

// The MCP server and tool diagnostics channels ("mcp:", "tools:"). Any other name is
// not this handler's.
ChannelOutcome handle_mcp_tools_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::mcp_tools
