#pragma once

// One sub-agent child at work: its prompt, one agent turn in its own chat session, the
// answer read as JSON and checked against the Kestrix output contracts of its task
// node, the execution kept in one store write, and "[subagent][" trace lines on the way.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "base/result.h"
#include "runtime/subagents/child_tasks.h"
#include "runtime/subagents/output_record.h"
#include "runtime/subagents/policy.h"
#include "runtime_records/runtime_task.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::runtime::subagents::spawner {

// One "[subagent][" line to standard error and to the debug log, with the secrets a
// goal, prompt, answer or error may quote taken out of both. Takes the store lock (the
// debug log), so never call it inside a store step.
void trace_subagent_line(AppState& state, const std::string& line);

// The child's prompt: its goal, the user's message, its task context and the outputs of
// the earlier groups, each written whole, then the answer instructions.
std::string subagent_prompt(const runtime_records::IntentRoute& route, std::string_view message,
                            const std::optional<Json>& task_context,
                            const std::vector<types::SubAgentOutput>& prior_outputs);

// "baseURL=.. | modelName=.. | protocol=.. | apiKeyPresent=.. | reasoningEffort=..", or
// "none" without a model configuration object. The key is never shown, and the base
// URL loses any user name, password, query and fragment that could carry a secret.
std::string model_config_text(const std::optional<Json>& model_config);

// The output of an answer: its texts and lists, the contract issues of the config's task
// context after the answer's own issues, and `approved` (false when the answer says so,
// else true exactly when no contract issue was found). An answer without JSON stands for
// a summary only.
types::SubAgentOutput read_subagent_answer(std::string_view answer, const types::SubAgentConfig& config,
                                           const types::SubAgentSpawnResult& spawn);

// One agent turn of a sub-agent child in its own chat session: the routed turn whose
// text is `prompt`, with `model_config` (borrowed, may be null) as its model override.
// Gives the answer text, or the turn's error text unchanged. The agent loop lives above
// the runtime, so start-up installs the runner here.
using ChildAgentTurnRunner = std::function<Result<std::string>(
    const state::AppHandle& app, AppState& state, const std::string& child_session_id,
    const runtime_records::IntentRoute& route, const std::string& prompt, const Json* model_config)>;

// The error of every child while no runner is installed.
inline constexpr std::string_view kChildAgentTurnRunnerMissing = "sub-agent child turn runner is not installed";

// Installs the runner every child uses from then on (an empty function removes it);
// returns the one installed before, so a test can put it back.
ChildAgentTurnRunner install_child_agent_turn_runner(ChildAgentTurnRunner runner);

// Runs the child whose records the run has made: one agent turn in its chat session,
// then its execution stored and its checkpoint announced. The turn's error text, or
// that of the store write, comes back unchanged. `app` must carry the managed state.
Result<types::SubAgentOutput> execute_subagent_config(const state::AppHandle& app, types::SubAgentSpawnResult spawn,
                                                      types::SubAgentConfig config, runtime_records::IntentRoute route,
                                                      std::string message,
                                                      std::vector<types::SubAgentOutput> prior_outputs);

}  // namespace vantor::runtime::subagents::spawner
