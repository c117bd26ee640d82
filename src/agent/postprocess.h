#pragma once

// Telling the front end that a session agent turn has finished.

#include <string>
#include <string_view>

#include "agent/exchange.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent::postprocess {

// The runtime mode of the execution's session, read under the store lock.
Result<std::string> completion_runtime_mode(const AppState& state, std::string_view session_id);

// A turn whose answer was not streamed is replayed as a chat sequence with the kind's
// progress text (and its title change); a streamed one only announces a title change,
// as the "chat.session_title_updated" checkpoint. Fails only with the store lock's
// error, before anything is emitted.
Result<void> emit_session_agent_completion(const state::AppHandle& app, const AppState& state,
                                           const SessionAgentTurnExecution& execution,
                                           ChatExchangeKind turn_kind);

}  // namespace vantor::agent::postprocess
