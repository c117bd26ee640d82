// src/commands/mcp/mcp_roots.h
#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::mcp_tools {

// Which folders of the workspace a saved server may see, as the user chooses them in
// the MCP panel.
// "mcp:roots" {"serverId"} → {"workspace" (the workspace folder, links followed),
// "folders" (the saved choice: [{"path", "relative" ("" for the workspace itself),
// "inside" (still inside the workspace)}]), "choices" (the workspace and the folders
// directly in it that are not hidden: [{"path", "relative"}])}.
// "mcp:set-roots" {"serverId", "folders": [paths, absolute or relative to the
// workspace]} saves the choice (an empty list: none) once every folder is checked to be
// the workspace or a folder in it with its links followed, and answers the saved
// {"folders", "notified"}. A connected server that was already told of roots hears
// that they changed; one whose roots appear or go entirely is connected anew, so its
// handshake says so. Only the user sets the choice: the dispatcher refuses
// "mcp:set-roots" to the agent and the local listener. Every other channel: not mine.
ChannelOutcome handle_mcp_roots_channel(AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::mcp_tools
