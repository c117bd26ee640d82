#pragma once

// The shared session agent turn: every exchange that belongs to a chat session (chat
// sends, runtime queries, bridge and daemon messages, Kestrix runs, wander) runs
// through here. It marks the session's turn as running, asks the provider stage for
// the answer, honours a cancel request, persists the exchange, starts the detached
// post-exchange maintenance and marks the turn finished.

#include <memory>
#include <string>

#include "agent/exchange.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent::agent_loop {

inline constexpr const char* kChatGenerationCancelled = "chat generation cancelled";

// Runs one exchange in the request's session (a new "session-<ms>" id when it names
// none). A cancelled turn fails with "chat generation cancelled" and persists nothing;
// a failed provider stage fails with its text. `app` may be null (no front end); then
// no maintenance task starts.
Result<SessionAgentTurnExecution> execute_session_agent_turn(std::shared_ptr<const shell::AppHandle> app,
                                                             AppState& state,
                                                             const ChatExchangeRequest& request);

// The same for a prepared turn, whichever form it has.
Result<SessionAgentTurnExecution> execute_prepared_session_agent_turn(
    std::shared_ptr<const shell::AppHandle> app, AppState& state, const PreparedSessionAgentTurn& turn);

// Starts the post-exchange maintenance update on the blocking pool and returns at once;
// its outcome is dropped. The state is the one managed by `app`.
void spawn_post_exchange_maintenance(std::shared_ptr<const shell::AppHandle> app, std::string response);

}  // namespace vantor::agent::agent_loop
