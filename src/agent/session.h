#pragma once

// Settling the context of one session agent turn before the model runs: the session,
// its runtime mode and a snapshot of the settings, so every later step of the turn
// works from the same values even when the store changes meanwhile.

#include <optional>
#include <string>
#include <string_view>

#include "agent/exchange.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent::session {

// The requested session id exactly as given (a new "session-<ms>" id when absent, not
// yet written anywhere), its runtime mode and the settings copy. Two separate holds of
// the store lock; a broken lock fails with its text. The kind does not matter.
Result<ChatExchangeContext> resolve_chat_exchange_context(const AppState& state,
                                                          std::optional<std::string> session_id,
                                                          ChatExchangeKind kind);

}  // namespace vantor::agent::session

namespace vantor::agent {

// True while the session has no assistant message and fewer than two user and
// assistant messages in all (other roles are not counted).
bool is_first_assistant_turn_for_session(const store::AppStore& store, std::string_view session_id);

}  // namespace vantor::agent
