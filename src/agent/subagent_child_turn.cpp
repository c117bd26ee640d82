#include "agent/subagent_child_turn.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/agent_loop.h"
#include "agent/runtime_query_turn.h"
#include "runtime/subagents/child_execution.h"

namespace vantor::agent {

void install_subagent_child_turn_runner() {
  runtime::subagents::spawner::install_child_agent_turn_runner(
      [](const state::AppHandle& app, AppState& state, const std::string& child_session_id,
         const runtime_records::IntentRoute& route, const std::string& prompt,
         const Json* model_config) -> Result<std::string> {
        const auto turn = query::build_runtime_query_turn(child_session_id, route, std::nullopt, prompt,
                                                          ai_model_manager::model_overrides_from_json(model_config));
        auto execution = agent_loop::execute_prepared_session_agent_turn(app, state, turn.turn);
        if (!execution) return fail(execution.error());
        return std::move(execution->response);
      });
}

}  // namespace vantor::agent
