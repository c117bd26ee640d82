#pragma once

#include <optional>
#include <string>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::runtime_channel::runtime_query {

// "runtime:query": texts trimmed, a blank session id counts as none; "metadata" is
// carried into the route and the sub-agents as it is, and so is "modelConfig" (read into
// `model_overrides` for the turn).
struct RuntimeQueryRequest {
  std::optional<std::string> session_id;
  std::string message;
  std::optional<Json> metadata;
  std::optional<Json> model_config;
  ai_model_manager::ModelOverrides model_overrides;
};

// The one-shot agent request: routes the message, lets sub-agents work on it when the
// route asks for several agents or a long run, stops with a pending approval when the
// route requires one, and otherwise answers through the session agent turn, recording
// a metric and the route and orchestration checkpoints of the session. Blocks through
// every model call; never holds the store lock across one.
Result<Json> handle_runtime_query(const state::AppHandle& app, AppState& state, const RuntimeQueryRequest& request);

}  // namespace vantor::commands::runtime_channel::runtime_query
