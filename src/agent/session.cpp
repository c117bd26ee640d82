#include "agent/session.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"

namespace vantor::agent::session {

Result<ChatExchangeContext> resolve_chat_exchange_context(const AppState& state,
                                                          std::optional<std::string> session_id,
                                                          ChatExchangeKind /*kind*/) {
  auto settings = vantor::persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  ChatExchangeContext context;
  context.settings = std::move(*settings);
  context.session_id = session_id ? std::move(*session_id) : make_id("session");
  auto mode = vantor::persistence::with_store(state, [&](const store::AppStore& store) {
    return session_manager::resolve_runtime_mode_for_session(store, context.session_id);
  });
  if (!mode) return fail(mode.error());
  context.runtime_mode = std::move(*mode);
  context.onboarding_due = false;
  return context;
}

}  // namespace vantor::agent::session

namespace vantor::agent {

bool is_first_assistant_turn_for_session(const store::AppStore& store, std::string_view session_id) {
  std::size_t counted = 0;
  for (const auto& message : store.chat_messages) {
    if (message.session_id != session_id) continue;
    if (message.role == "assistant") return false;
    if (message.role == "user") ++counted;
  }
  return counted < 2;
}

}  // namespace vantor::agent
