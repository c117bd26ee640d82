#pragma once

// The wander channels' operations: a random pick of material items, a guided pick, the
// brainstorm run with its progress events and history, and the history list.

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "wander/prompt.h"
#include "wander/store_steps.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::wander {

struct GuidedWanderRequest;

// Runs the wander model turn in the wander session (the shared session agent turn):
// application handle, state, session id, the wander warm entry's model configuration
// and the prompt in; the model's answer text or the turn's error text out.
using WanderResponseGenerator = std::function<Result<std::string>(
    const state::AppHandle& app, AppState& state, const std::string& session_id, const Json& model_config,
    const std::string& prompt)>;

// What the brainstorm needs of the areas below it: the wander channel's handler gives its
// own model turn.
struct WanderHooks {
  WanderResponseGenerator generate_response;  // without it a brainstorm fails plainly
};

// Replaces the model turn the wander channel uses (a test plays the model so); without
// one the channel's own turn runs.
void set_wander_hooks(WanderHooks hooks);
WanderHooks installed_wander_hooks();

// The error of a brainstorm when no model turn is installed.
inline constexpr const char* kWanderTurnUnavailable = "wander model turn is not available";

// "wander:get-random": three enriched candidates, fresh ones first; [] with fewer than
// three candidates.
Result<Json> wander_get_random(AppState& state);

// "wander:get-guided-items": the guided selection for the request.
Result<Json> wander_get_guided_items(AppState& state, const GuidedWanderRequest& request);

// "wander:brainstorm": settles and enriches the request's items, builds the prompt,
// prepares the wander session, runs the model turn, then stores either the accepted
// result in the history or the validation failure on the session. Emits
// "wander:progress" events from the collect phase on.
Result<Json> wander_brainstorm(const state::AppHandle& app, AppState& state, WanderBrainstormRequest request,
                               const WanderHooks& hooks);

}  // namespace vantor::wander
