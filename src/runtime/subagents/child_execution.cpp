#include "runtime/subagents/child_execution.h"

#include <cstddef>
#include <iostream>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "events/runtime_events.h"
#include "http_utils/error_details.h"
#include "logging/redaction.h"
#include "runtime/subagents/child_persistence.h"
#include "runtime/subagents/contract_check.h"
#include "state/managed_handle.h"
#include "workspace/markdown.h"

namespace vantor::runtime::subagents::spawner {

namespace {

constexpr std::string_view kManagedStateMissing = "sub-agent child has no application state";

std::mutex child_turn_runner_mutex;
ChildAgentTurnRunner child_turn_runner;

ChildAgentTurnRunner installed_child_turn_runner() {
  std::lock_guard lock(child_turn_runner_mutex);
  return child_turn_runner;
}

std::string config_text(const Json& config, std::string_view key) {
  const auto found = config.find(std::string(key));
  if (found == config.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

std::vector<Json> array_copy(const Json& answer, std::string_view key) {
  const auto found = answer.find(std::string(key));
  if (found == answer.end() || !found->is_array()) return {};
  return std::vector<Json>(found->begin(), found->end());
}

std::string prior_outputs_text(const std::vector<types::SubAgentOutput>& outputs) {
  if (outputs.empty()) return "[]";
  OrderedJson list = OrderedJson::array();
  for (const auto& output : outputs) list.push_back(types::write_record_ordered(output));
  return dump_pretty(list);
}

}  // namespace

void trace_subagent_line(AppState& state, const std::string& line) {
  std::string redacted = logging::redaction::redact_text_local(line, std::numeric_limits<std::size_t>::max());
  // The redaction trims; the start line's closing blank belongs to its form.
  if (line.ends_with(' ') && !redacted.ends_with(' ')) redacted.push_back(' ');
  std::cerr << redacted << '\n' << std::flush;
  append_debug_log_state(state, std::move(redacted));
}

std::string subagent_prompt(const runtime_records::IntentRoute& route, std::string_view message,
                            const std::optional<Json>& task_context,
                            const std::vector<types::SubAgentOutput>& prior_outputs) {
  const std::string context_text = task_context ? dump_pretty(*task_context) : std::string("{}");
  return fmt::format(
      "Use your Subagent Role Overlay for role scope, allowed tools, handoff contract, and output schema.\n"
      "Goal: {}\n"
      "User input: {}\n"
      "Task context JSON: {}\n"
      "Prior outputs: {}\n"
      "Return strict JSON only with fields summary, artifact, handoff, risks, issues, approved, learningCandidates.\n"
      "For Kestrix tasks, follow the node outputSchema and requiredArtifacts exactly; put the user-facing "
      "deliverable in artifact, keep handoff concise, and propose learningCandidates only when your role contract "
      "asks for them.",
      route.goal, message, context_text, prior_outputs_text(prior_outputs));
}

std::string model_config_text(const std::optional<Json>& model_config) {
  if (!model_config || !model_config->is_object()) return "none";
  const Json& config = *model_config;
  const bool key_present = payload_string(config, "apiKey").has_value();
  return fmt::format("baseURL={} | modelName={} | protocol={} | apiKeyPresent={} | reasoningEffort={}",
                     http_utils::base_url_without_secrets(config_text(config, "baseURL")), config_text(config, "modelName"),
                     config_text(config, "protocol"), key_present ? "true" : "false",
                     config_text(config, "reasoningEffort"));
}

types::SubAgentOutput read_subagent_answer(std::string_view answer, const types::SubAgentConfig& config,
                                           const types::SubAgentSpawnResult& spawn) {
  auto parsed = workspace::parse_json_value_from_text(answer);
  const Json value = parsed ? std::move(*parsed)
                            : Json{{"approved", true}, {"artifact", ""},       {"handoff", ""},
                                   {"issues", Json::array()}, {"risks", Json::array()}, {"summary", std::string(answer)}};
  const Json fields = value.is_object() ? value : Json::object();

  types::SubAgentOutput output;
  output.role_id = config.role_id;
  output.summary = payload_string(fields, "summary").value_or(std::string(answer));
  output.artifact = payload_string(fields, "artifact");
  output.handoff = payload_string(fields, "handoff");
  output.risks = array_copy(fields, "risks");
  output.issues = array_copy(fields, "issues");
  output.learning_candidates = fields.contains("learningCandidates") ? array_copy(fields, "learningCandidates")
                                                                     : array_copy(fields, "learning_candidates");

  const auto contract_found = contract_issues(output.artifact, applicable_output_contracts(config.task_context));
  output.issues.insert(output.issues.end(), contract_found.begin(), contract_found.end());

  const auto said = fields.find("approved");
  const bool refused = said != fields.end() && said->is_boolean() && !said->get<bool>();
  output.approved = !refused && contract_found.empty();
  output.child_task_id = spawn.child_task_id;
  output.child_session_id = spawn.child_session_id;
  output.status = "completed";
  return output;
}

ChildAgentTurnRunner install_child_agent_turn_runner(ChildAgentTurnRunner runner) {
  std::lock_guard lock(child_turn_runner_mutex);
  std::swap(child_turn_runner, runner);
  return runner;
}

Result<types::SubAgentOutput> execute_subagent_config(const state::AppHandle& app, types::SubAgentSpawnResult spawn,
                                                      types::SubAgentConfig config, runtime_records::IntentRoute route,
                                                      std::string message,
                                                      std::vector<types::SubAgentOutput> prior_outputs) {
  AppState* managed = state::managed_state(app);
  if (managed == nullptr) return fail(std::string(kManagedStateMissing));
  AppState& state = *managed;

  const std::string prompt = subagent_prompt(route, message, config.task_context, prior_outputs);
  trace_subagent_line(
      state, fmt::format("[subagent][start] role={} | parentTaskId={} | childTaskId={} | childSessionId={} | "
                         "runtimeMode={} | modelConfig={} | userInputChars={} | priorOutputs={} | goal={} ",
                         config.role_id, config.parent_task_id, spawn.child_task_id, spawn.child_session_id,
                         config.runtime_mode, model_config_text(config.model_config), char_count(message),
                         prior_outputs.size(), snippet(route.goal, 220)));
  trace_subagent_line(state, fmt::format("[subagent][prompt] role={} | childTaskId={} | promptChars={} | preview={}",
                                         config.role_id, spawn.child_task_id, char_count(prompt),
                                         snippet(prompt, 800)));

  const Json* model_override = config.model_config ? &*config.model_config : nullptr;
  const ChildAgentTurnRunner run_turn = installed_child_turn_runner();
  if (!run_turn) return fail(std::string(kChildAgentTurnRunnerMissing));
  events::emit_runtime_task_node_changed(app, spawn.child_task_id, spawn.child_session_id, "spawn_agents", "running",
                                         "subagent child runtime running", std::nullopt);

  auto execution = run_turn(app, state, spawn.child_session_id, route, prompt, model_override);
  if (!execution) return fail(execution.error());
  const std::string& answer = *execution;
  trace_subagent_line(state,
                      fmt::format("[subagent][response] role={} | childTaskId={} | responseChars={} | preview={}",
                                  config.role_id, spawn.child_task_id, char_count(answer), snippet(answer, 1200)));

  types::SubAgentOutput output = read_subagent_answer(answer, config, spawn);
  trace_subagent_line(
      state, fmt::format("[subagent][parsed] role={} | childTaskId={} | approved={} | summary={} | artifactChars={} | "
                         "artifactPreview={}",
                         config.role_id, spawn.child_task_id, output.approved ? "true" : "false",
                         snippet(output.summary, 280), output.artifact ? char_count(*output.artifact) : 0,
                         output.artifact ? snippet(*output.artifact, 800) : std::string()));

  if (auto stored = persist_child_execution(state, app, spawn, route, config, output, answer); !stored) {
    return fail(stored.error());
  }
  events::emit_runtime_task_checkpoint_saved(app, spawn.child_task_id, spawn.child_session_id, "subagent.output",
                                             output.summary,
                                             Json{{"approved", output.approved},
                                                  {"childSessionId", spawn.child_session_id},
                                                  {"childTaskId", spawn.child_task_id},
                                                  {"roleId", output.role_id}});
  trace_subagent_line(state,
                      fmt::format("[subagent][finished] role={} | childTaskId={} | childSessionId={} | status=completed",
                                  config.role_id, spawn.child_task_id, spawn.child_session_id));
  return output;
}

}  // namespace vantor::runtime::subagents::spawner
