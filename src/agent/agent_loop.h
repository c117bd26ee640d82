#pragma once

// The shared session agent turn: every exchange that belongs to a chat session (chat
// sends, runtime queries, bridge and daemon messages, Kestrix runs, wander) runs
// through here. It settles the exchange context, marks the session's turn as running,
// asks the provider stage for the answer, honours a cancel request, persists the
// exchange, marks the turn finished and starts the detached post-exchange maintenance.

#include <memory>
#include <string>

#include "agent/exchange.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::agent::agent_loop {

// The error an answer stopped by the program's quit is kept incomplete with.
inline constexpr const char* kQuitBeforeAnswerEnded = "the program quit before the answer ended";

// Runs one exchange in the request's session (a new "session-<ms>" id when it names
// none). A cancelled turn fails with "chat generation cancelled" and persists nothing;
// a failed context, provider or persistence step fails with its text unchanged. An
// answer the store holds but the disk could not take is no done answer: the front end
// gets it whole but no end of the round, and the turn fails with the exchange's
// `not_on_disk` error, the answer staying in the store (the next save that succeeds
// writes it) and in the run state beside the error. `app` may be null (no front end):
// the provider stage then refuses the turn.
Result<SessionAgentTurnExecution> execute_session_agent_turn(std::shared_ptr<const state::AppHandle> app,
                                                             AppState& state,
                                                             const ChatExchangeRequest& request);

// The same on a borrowed handle, for callers that hold only a reference (channel
// handlers): the follow-up maintenance starts only when `app` is the application's own
// long-lived handle, which it may keep.
Result<SessionAgentTurnExecution> execute_session_agent_turn(const state::AppHandle& app, AppState& state,
                                                             const ChatExchangeRequest& request);

// The same for a prepared turn, whichever form it has.
Result<SessionAgentTurnExecution> execute_prepared_session_agent_turn(
    std::shared_ptr<const state::AppHandle> app, AppState& state, const PreparedSessionAgentTurn& turn);
Result<SessionAgentTurnExecution> execute_prepared_session_agent_turn(const state::AppHandle& app, AppState& state,
                                                                      const PreparedSessionAgentTurn& turn);

// Starts the post-exchange maintenance update on the blocking pool and returns at once;
// its outcome is dropped. The state is the one managed by `app`.
void spawn_post_exchange_maintenance(std::shared_ptr<const state::AppHandle> app, SharedText response);

}  // namespace vantor::agent::agent_loop

namespace vantor::agent::wander {

// The brainstorm's reduced turn: context, run state, provider stage (never with an
// attachment) and the cancel check; it stores nothing and starts no maintenance. The
// brainstorm flow saves its own results.
Result<SessionAgentTurnExecution> execute_prepared_wander_turn(const state::AppHandle& app, AppState& state,
                                                               const PreparedWanderTurn& turn);

}  // namespace vantor::agent::wander
