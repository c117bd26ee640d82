#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::mcp_elicitation {

// The user's side of what an MCP server asks during a call:
// "mcp:elicitation-pending" lists the asks still waiting ({"elicitations": [...]}), and
// "mcp:elicitation-answer" {"id", "action" ("accept", "decline", "cancel"), "content"}
// answers one, the content checked against the form's schema first. Both are the
// user's alone (the dispatcher refuses them to the agent and the local listener).
ChannelOutcome handle_mcp_elicitation_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::mcp_elicitation
