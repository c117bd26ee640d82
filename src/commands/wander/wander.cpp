#include "commands/wander/wander.h"

#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "agent/provider.h"
#include "record_io/request.h"
#include "persistence/saved_store_change.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"
#include "wander/brainstorm.h"
#include "wander/guided.h"
#include "wander/store_steps.h"

namespace vantor::commands::wander {

namespace {

vantor::wander::WanderHooks wander_hooks_with_defaults() {
  vantor::wander::WanderHooks hooks = vantor::wander::installed_wander_hooks();
  if (!hooks.generate_response) hooks.generate_response = generate_wander_response;
  return hooks;
}

}  // namespace

Result<std::string> generate_wander_response(const state::AppHandle& app, AppState& state,
                                             const std::string& session_id, const Json& model_config,
                                             const std::string& prompt) {
  auto turn =
      agent::PreparedWanderTurn::new_turn(session_id, prompt, ai_model_manager::model_overrides_from_json(&model_config));
  auto executed = agent::wander::execute_prepared_wander_turn(app, state, turn);
  if (!executed) return fail(executed.error());
  return std::move(executed->response);
}

ChannelOutcome handle_wander_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  if (!call.channel.starts_with("wander:")) return ChannelOutcome::not_mine();
  if (call.channel == "wander:get-random") return ChannelOutcome::from(vantor::wander::wander_get_random(state));
  if (call.channel == "wander:get-guided-items") {
    auto request = vantor::wander::read_guided_wander_request(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::wander::wander_get_guided_items(state, *request));
  }
  if (call.channel == "wander:brainstorm") {
    auto request = vantor::wander::read_wander_brainstorm_request(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(
        vantor::wander::wander_brainstorm(app, state, std::move(*request), wander_hooks_with_defaults()));
  }
  if (call.channel == "wander:list-history") {
    return ChannelOutcome::from(vantor::wander::wander_history_list_step(state));
  }
  if (call.channel == "wander:delete-history") {
    // The request is the bare history id, trimmed.
    auto history_id = record_io::read_bare_text_request(call.payload);
    if (!history_id) return ChannelOutcome::error(std::move(history_id.error()));
    // Answered once the removal is on disk: a save the disk refuses puts the entry back.
    return ChannelOutcome::from(persistence::saved_store_change<&store::AppStore::wander_history>(state, [&] {
      return vantor::wander::wander_history_delete_step(state, history_id->value_or(""));
    }));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::wander
