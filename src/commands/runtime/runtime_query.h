#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::runtime_channel::runtime_query {

// The one-shot agent request of "runtime:query" (payload "sessionId", "message",
// "metadata", "modelConfig"): routes the message, lets sub-agents work on it when the
// route asks for several agents or a long run, stops with a pending approval when the
// route requires one, and otherwise answers through the session agent turn, recording
// a metric and the route and orchestration checkpoints of the session. Blocks through
// every model call; never holds the store lock across one.
Result<Json> handle_runtime_query(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::runtime_channel::runtime_query
