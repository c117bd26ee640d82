// src/commands/mcp/mcp_oauth.h
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::mcp_tools {

// "mcp:sign-in" {"serverId", optional "clientId" and "clientSecret" (or
// "clientPrivateKey", PEM) of a client the server's owner gave, and for a service that
// takes an assertion either "workloadTokenFile" (the path of the workload's identity
// token) or "identityAssertion" with "identityProvider" (its issuer),
// "identityProviderClientId" and optional "identityProviderClientSecret"}, "mcp:sign-out"
// {"serverId"}: only the user signs in to a saved server or out of it; the agent and the
// local listener are refused. "mcp:oauth-status" answers the stored server's OAuth
// settings and its sign-in's state (never a token). Every other channel: not mine.
ChannelOutcome handle_mcp_oauth_channel(AppState& state, const ChannelCall& call);

// The answer of a server's removal, once the removed server's sign-in is forgotten too.
Result<Json> forgetting_sign_in(Result<Json> removal);

}  // namespace vantor::commands::mcp_tools
