#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/runtime_task.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The sub-agent chain of a routed request and what a task does with its result: the
// roles run one after another as structured model calls (or as real sub-agents when
// those are switched on), the result is saved as a Markdown artifact in the workspace,
// and a reviewer's rejection gets one repair plan. All calls block their thread; none
// touches the store.
namespace vantor::commands::runtime_orchestration {

// The prompt template of one sub-agent role, in the prompt library.
inline constexpr std::string_view kSubagentOrchestratorPrompt = "runtime/ai/subagent_orchestrator.txt";

// Real sub-agents when `app` is given and the settings or metadata switch them on,
// otherwise the prompt mode (metadata and model configuration unused there).
Result<Json> run_subagent_orchestration_for_task(const state::AppHandle* app, AppState& state, const Json& settings,
                                                 std::string_view runtime_mode, std::string_view task_id,
                                                 const std::optional<std::string>& session_id,
                                                 const runtime_records::IntentRoute& route,
                                                 std::string_view request_text, const std::optional<Json>& metadata,
                                                 const std::optional<Json>& model_config);

// The route's roles as one structured model call each, every role seeing the outputs
// before it: {"outputs": [role outputs], "promptSection": "subagent orchestration
// completed"}. Without the template: {"outputs": [], "promptSection": "subagent prompt
// unavailable"} and no call. The first failing model call's text fails the whole run.
// With `app`, a "runtime:subagent-started" event precedes each role.
Result<Json> run_prompt_subagent_orchestration_for_task(const state::AppHandle* app, const Json& settings,
                                                        std::string_view runtime_mode, std::string_view task_id,
                                                        const std::optional<std::string>& session_id,
                                                        const runtime_records::IntentRoute& route,
                                                        std::string_view request_text);

// Writes the task's Markdown document into the workspace folder chosen by the route's
// intent ("manuscripts/runtime-tasks", "cover/runtime-tasks", "kestrix/creative-runs"
// or "kestrix/runtime-artifacts") as "<slug of task id>-artifact.md", and returns the
// "saved-artifact" record that points to it.
Result<runtime_records::RuntimeArtifact> save_runtime_task_artifact(AppState& state, std::string_view task_id,
                                                                   const runtime_records::IntentRoute& route,
                                                                   std::string_view goal,
                                                                   const std::optional<Json>& orchestration);

// Asks the model once for a repair plan for the issues of the "reviewer" output; the
// parsed answer, or {"summary": answer, "artifact": "", "handoff": "", "risks": []}
// when it holds no JSON.
Result<Json> run_reviewer_repair_for_task(const Json& settings, std::string_view task_id,
                                          const runtime_records::IntentRoute& route, std::string_view goal,
                                          const std::optional<Json>& orchestration);

}  // namespace vantor::commands::runtime_orchestration
