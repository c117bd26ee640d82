#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::wander {

// The wander model turn of a brainstorm: the prompt goes to the session's provider
// stage (the interactive runtime of its route) with the wander warm entry's model
// configuration and no attachment, under the session's run state. Nothing is stored:
// the brainstorm keeps the exchange itself. Fails with the stage's error text, or with
// "chat generation cancelled" when the user stopped the session meanwhile.
Result<std::string> generate_wander_response(const state::AppHandle& app, AppState& state,
                                             const std::string& session_id, const Json& model_config,
                                             const std::string& prompt);

// The wander channels: "wander:get-random", "wander:get-guided-items",
// "wander:brainstorm" (its model turn is the one installed by `set_wander_hooks`, else
// `generate_wander_response`), "wander:list-history" and "wander:delete-history" (bare
// history id). Any other name is not this handler's.
ChannelOutcome handle_wander_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::wander
