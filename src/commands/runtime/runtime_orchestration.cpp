#include "commands/runtime/runtime_orchestration.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "base/payload.h"
#include "events/runtime_events.h"
#include "helpers/prompt_library.h"
#include "helpers/relative_paths.h"
#include "provider_runtime/chat_model_tasks.h"
#include "runtime/orchestration_runtime.h"
#include "runtime/subagents.h"
#include "runtime/task_runtime.h"
#include "state/app_state.h"
#include "workspace/chat_helpers.h"
#include "workspace/markdown.h"
#include "workspace/workspace.h"

namespace vantor::commands::runtime_orchestration {

using runtime_records::IntentRoute;
using runtime_records::RuntimeArtifact;

namespace {

// What stands in for a model answer that holds no JSON.
Json fallback_role_answer(std::string_view answer) {
  return Json{{"artifact", ""}, {"handoff", ""}, {"risks", Json::array()}, {"summary", std::string(answer)}};
}

Json text_or_null(const Json& answer, std::string_view key) {
  auto text = payload_string(answer, key);
  return text ? Json(*text) : Json(nullptr);
}

Json value_or(const Json& answer, std::string_view key, Json fallback) {
  auto value = payload_field(answer, key);
  return value ? std::move(*value) : std::move(fallback);
}

Json role_output(const std::string& role_id, const Json& answer, std::string_view answer_text) {
  auto summary = payload_string(answer, "summary");
  auto learning = payload_field(answer, "learningCandidates");
  if (!learning) learning = payload_field(answer, "learning_candidates");
  return Json{{"approved", value_or(answer, "approved", true)},
              {"artifact", text_or_null(answer, "artifact")},
              {"handoff", text_or_null(answer, "handoff")},
              {"issues", value_or(answer, "issues", Json::array())},
              {"learningCandidates", learning ? std::move(*learning) : Json::array()},
              {"risks", value_or(answer, "risks", Json::array())},
              {"roleId", role_id},
              {"summary", summary ? *summary : std::string(answer_text)}};
}

Json parsed_or_fallback(const std::string& answer) {
  auto parsed = workspace::parse_json_value_from_text(answer);
  return parsed ? std::move(*parsed) : fallback_role_answer(answer);
}

std::filesystem::path artifact_folder_for(const std::filesystem::path& root, std::string_view intent) {
  if (intent == "discussion" || intent == "direct_answer" || intent == "advisor_persona" ||
      intent == "manuscript_creation") {
    return root / "manuscripts" / "runtime-tasks";
  }
  if (intent == "image_creation" || intent == "cover_generation") return root / "cover" / "runtime-tasks";
  if (intent == "kestrix_orchestration") return root / "kestrix" / "creative-runs";
  return root / "kestrix" / "runtime-artifacts";
}

}  // namespace

Result<Json> run_subagent_orchestration_for_task(const state::AppHandle* app, AppState& state, const Json& settings,
                                                 std::string_view runtime_mode, std::string_view task_id,
                                                 const std::optional<std::string>& session_id,
                                                 const IntentRoute& route, std::string_view request_text,
                                                 const std::optional<Json>& metadata,
                                                 const std::optional<Json>& model_config) {
  if (app && runtime::subagents::policy::real_subagents_enabled(settings, metadata)) {
    return runtime::subagents::spawner::run_real_subagent_orchestration_for_task(
        app, state, settings, runtime_mode, task_id, session_id, route, request_text, metadata, model_config);
  }
  return run_prompt_subagent_orchestration_for_task(app, settings, runtime_mode, task_id, session_id, route,
                                                    request_text);
}

Result<Json> run_prompt_subagent_orchestration_for_task(const state::AppHandle* app, const Json& settings,
                                                        std::string_view runtime_mode, std::string_view task_id,
                                                        const std::optional<std::string>& session_id,
                                                        const IntentRoute& route, std::string_view request_text) {
  const std::optional<std::string> prompt_template = helpers::load_vantor_prompt(kSubagentOrchestratorPrompt);
  if (!prompt_template) {
    return Json{{"outputs", Json::array()}, {"promptSection", "subagent prompt unavailable"}};
  }
  const Json route_value = route.into_value();
  const std::vector<std::string> roles = runtime::task_runtime::role_sequence_for_route(route_value);
  const std::string capabilities = dump_compact_or(Json(route.required_capabilities), "[]");
  const std::string user_prompt = "用户请求：" + std::string(request_text) + "\n任务目标：" + route.goal;

  Json outputs = Json::array();
  for (const std::string& role_id : roles) {
    if (app) {
      events::SubagentLineage lineage;
      lineage.parent_task_id = task_id;
      if (session_id) lineage.session_id = *session_id;
      lineage.role_id = role_id;
      lineage.runtime_mode = runtime_mode;
      events::emit_runtime_subagent_spawned(*app, lineage);
    }
    const auto role = runtime::orchestration_runtime::runtime_subagent_role_spec(role_id);
    const std::vector<std::pair<std::string, std::string>> variables = {
        {"role_id", role.role_id},
        {"role_purpose", role.purpose},
        {"role_handoff", role.handoff_contract},
        {"role_output_schema", role.output_schema},
        {"role_directive", role.system_prompt},
        {"runtime_mode", std::string(runtime_mode)},
        {"task_id", std::string(task_id)},
        {"intent", route.intent},
        {"goal", route.goal},
        {"required_capabilities", capabilities},
        {"previous_outputs_json", dump_compact(outputs)},
    };
    const std::string system_prompt = helpers::render_vantor_prompt(*prompt_template, variables);
    auto answer = provider_runtime::run_model_structured_task_with_settings(settings, {}, system_prompt,
                                                                        user_prompt, true);
    if (!answer) return fail(answer.error());
    outputs.push_back(role_output(role.role_id, parsed_or_fallback(*answer), *answer));
  }
  return Json{{"outputs", std::move(outputs)}, {"promptSection", "subagent orchestration completed"}};
}

Result<RuntimeArtifact> save_runtime_task_artifact(AppState& state, std::string_view task_id,
                                                   const IntentRoute& route, std::string_view goal,
                                                   const std::optional<Json>& orchestration) {
  auto root = workspace::workspace_root(state);
  if (!root) return fail(root.error());
  const std::filesystem::path folder = artifact_folder_for(*root, route.intent);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  const std::filesystem::path file = folder / (helpers::slug_from_relative_path(task_id) + "-artifact.md");
  auto content =
      runtime::orchestration_runtime::build_runtime_task_artifact_content(task_id, route.into_value(), goal,
                                                                          orchestration);
  if (!content) return fail(content.error());
  if (auto written = workspace::write_text_file(file, *content); !written) return fail(written.error());
  return RuntimeArtifact::create("saved-artifact", "Saved Artifact", file.string(), Json{{"intent", route.intent}},
                                 std::nullopt);
}

Result<Json> run_reviewer_repair_for_task(const Json& settings, std::string_view task_id, const IntentRoute& route,
                                          std::string_view goal, const std::optional<Json>& orchestration) {
  Json issues = Json::array();
  if (const Json* outputs = json_member(orchestration ? &*orchestration : nullptr, "outputs");
      outputs && outputs->is_array()) {
    for (const Json& output : *outputs) {
      const Json* role = json_member(&output, "roleId");
      if (!role || !role->is_string() || role->get<std::string>() != "reviewer") continue;
      if (auto found = payload_field(output, "issues")) issues = std::move(*found);
      break;
    }
  }
  const std::string system_prompt = "You are a runtime repair planner for Vantor. Output strict JSON only.";
  const std::string user_prompt =
      "Task ID: " + std::string(task_id) + "\nGoal: " + std::string(goal) +
      "\nRoute: " + dump_compact(route.into_value()) + "\nReviewer issues: " + dump_compact(issues) +
      "\n\nReturn strict JSON with fields summary, artifact, handoff, risks. Focus on concrete repair steps needed "
      "before the task can be considered complete.";
  auto answer =
      provider_runtime::run_model_structured_task_with_settings(settings, {}, system_prompt, user_prompt, true);
  if (!answer) return fail(answer.error());
  return parsed_or_fallback(*answer);
}

}  // namespace vantor::commands::runtime_orchestration
