#pragma once

// One sub-agent child at work: its prompt, one agent turn in its own chat session, the
// answer read as JSON and checked against the Kestrix output contracts of its task
// node, the execution kept in one store write, and "[subagent][" trace lines on the way.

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
#include "runtime/types/runtime_task.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::subagents::spawner {

// One "[subagent][" line to standard error and to the debug log, with the secrets a
// goal, prompt, answer or error may quote taken out of both. Takes the store lock (the
// debug log), so never call it inside a store step.
void trace_subagent_line(AppState& state, const std::string& line);

// The child's prompt: its goal, the user's message, its task context and the outputs of
// the earlier groups, each written whole, then the answer instructions.
std::string subagent_prompt(const runtime::types::IntentRoute& route, std::string_view message,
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

// Runs the child whose records the run has made: one agent turn in its chat session,
// then its execution stored and its checkpoint announced. The turn's error text, or
// that of the store write, comes back unchanged. `app` must carry the managed state.
Result<types::SubAgentOutput> execute_subagent_config(const shell::AppHandle& app, types::SubAgentSpawnResult spawn,
                                                      types::SubAgentConfig config, runtime::types::IntentRoute route,
                                                      std::string message,
                                                      std::vector<types::SubAgentOutput> prior_outputs);

}  // namespace vantor::subagents::spawner
