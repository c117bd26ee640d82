#include "agent/agent_loop.h"

#include <iostream>

#include "agent/chat_run_state.h"
#include "agent/persistence.h"
#include "agent/provider.h"
#include "base/async.h"
#include "base/clock.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::agent::agent_loop {

namespace {

// The turn is over: not processing any more, with the answer or the error.
void finish_run_state(AppState& state, const std::string& session_id, std::string response,
                      std::optional<std::string> error) {
  (void)commands::chat_state::update_chat_runtime_state(state, session_id, false, std::move(response),
                                                         std::move(error));
}

}  // namespace

Result<SessionAgentTurnExecution> execute_session_agent_turn(std::shared_ptr<const shell::AppHandle> app,
                                                             AppState& state,
                                                             const ChatExchangeRequest& request) {
  const std::string session_id = request.session_id ? *request.session_id : make_id("session");
  auto runtime_mode = vantor::persistence::with_store(state, [&](const AppStore& store) {
    return commands::chat_state::resolve_runtime_mode_for_session(store, session_id);
  });
  if (!runtime_mode) return fail(runtime_mode.error());

  (void)commands::chat_state::begin_chat_runtime_state(state, session_id);
  provider::ChatExchangeResponseInput input{session_id, request.message, request.attachment,
                                            *runtime_mode, request.model_config};
  auto response = provider::resolve_chat_exchange_response_stage(app.get(), state, input);
  if (commands::chat_state::is_chat_runtime_cancel_requested(state, session_id)) {
    finish_run_state(state, session_id, "", std::string("cancelled"));
    return fail(kChatGenerationCancelled);
  }
  if (!response) {
    finish_run_state(state, session_id, "", response.error());
    return fail(response.error());
  }

  std::string summary = request.completion_summary
                            ? *request.completion_summary
                            : std::string(default_completion_summary(request.turn_kind));
  auto persisted = persistence::persist_chat_exchange(
      state, session_id, request.message, request.display_content, request.attachment, *response,
      request.persist_user_message, request.turn_kind, std::move(summary), request.session_title);
  if (!persisted) {
    finish_run_state(state, session_id, "", persisted.error());
    return fail(persisted.error());
  }
  if (app) spawn_post_exchange_maintenance(app, *response);
  finish_run_state(state, session_id, *response, std::nullopt);
  return SessionAgentTurnExecution{std::move(persisted->session_id), std::move(*response),
                                   std::move(persisted->title_update), true};
}

Result<SessionAgentTurnExecution> execute_prepared_session_agent_turn(
    std::shared_ptr<const shell::AppHandle> app, AppState& state, const PreparedSessionAgentTurn& turn) {
  return execute_session_agent_turn(std::move(app), state, turn.request());
}

void spawn_post_exchange_maintenance(std::shared_ptr<const shell::AppHandle> app, std::string response) {
  runtime::post_blocking([app = std::move(app), response = std::move(response)] {
    AppState* state = app ? shell::managed_state(*app) : nullptr;
    if (!state) {
      std::cerr << "[memory maintenance] no application state to update\n";
      return;
    }
    (void)persistence::update_post_exchange_maintenance(*state, response);
  });
}

}  // namespace vantor::agent::agent_loop
