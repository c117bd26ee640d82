#include "commands/wander.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "state/app_state.h"
#include "wander/brainstorm.h"
#include "wander/store_steps.h"

namespace vantor::commands::chat_sessions_wander {

namespace {

// A bare-string payload, trimmed; anything else is the empty text.
std::string bare_wander_history_id(const Json& payload) {
  return payload_value_as_string(payload).value_or("");
}

}  // namespace

ChannelOutcome handle_wander_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call) {
  if (!call.channel.starts_with("wander:")) return ChannelOutcome::not_mine();
  if (call.channel == "wander:get-random") return ChannelOutcome::from(wander_get_random(state));
  if (call.channel == "wander:get-guided-items") {
    return ChannelOutcome::from(wander_get_guided_items(state, call.payload));
  }
  if (call.channel == "wander:brainstorm") {
    return ChannelOutcome::from(wander_brainstorm(app, state, call.payload, installed_wander_hooks()));
  }
  if (call.channel == "wander:list-history") return ChannelOutcome::from(wander_history_list_step(state));
  if (call.channel == "wander:delete-history") {
    return ChannelOutcome::from(wander_history_delete_step(state, bare_wander_history_id(call.payload)));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::chat_sessions_wander
