#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::mcp_tools {

// The MCP server and session channels ("mcp:"), the runtime hook channels
// ("tools:hooks:") and the tool diagnostics channels ("tools:diagnostics:"). Any other
// name is not this handler's.
//
// The agent and the local listener use only servers the user saved: they may not add,
// save, import, remove, enable or disable servers, nor test, call or list a server
// carried in the payload, and their "tools/call" runs only when the server's tool
// policy lets it run without the user's approval. The server records they are shown
// carry their environment variables' names, not their values.
ChannelOutcome handle_mcp_tools_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::mcp_tools
