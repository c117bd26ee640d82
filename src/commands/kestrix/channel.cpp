#include "commands/kestrix/channel.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/kestrix/manual_runs.h"
#include "commands/kestrix/project_sections.h"
#include "commands/kestrix_task_control/cancel.h"
#include "commands/kestrix_task_control/confirm.h"
#include "commands/kestrix_task_control/create.h"
#include "commands/kestrix_task_control/preview.h"
#include "commands/kestrix_task_control/update.h"
#include "persistence/saved_store_change.h"
#include "helpers/prompt_library.h"
#include "kestrix/exports.h"
#include "kestrix/learning_candidates.h"
#include "kestrix/list.h"
#include "kestrix/list_reads.h"
#include "kestrix/orchestration_runs.h"
#include "kestrix/project_outputs.h"
#include "kestrix/rough_cut.h"
#include "kestrix/run.h"
#include "kestrix/runner_status.h"
#include "kestrix/runtime.h"
#include "kestrix/stats.h"
#include "kestrix_profile/interview.h"
#include "kestrix_profile/onboarding_state.h"
#include "kestrix_profile/profile_files.h"
#include "kestrix_profile/prompt_bundle.h"
#include "kestrix_profile/quick_onboarding.h"
#include "kestrix_profile/style_definition.h"
#include "persistence/store_io.h"
#include "persistence/store_reads.h"
#include "record_io/request.h"
#include "runtime/kestrix_orchestration/plan.h"

namespace vantor::commands::kestrix {

namespace channel_impl {

// The requests the rows below read themselves, once, at the top of the row.
struct TaskIdPayload {
  std::string task_id;
};
struct TaskSwitchPayload {
  std::string task_id;
  bool enabled = true;
};
struct ProfileDocPayload {
  std::string doc_type;
  std::string markdown;
  std::optional<std::string> reason;
};
struct OnboardingTurnPayload {
  std::string input;
};
struct InitializationProgressPayload {
  std::int64_t step_index = 0;
  std::optional<Json> answers;
};
struct InitializationPayload {
  std::optional<Json> answers;
};
struct StyleDefinitionStartPayload {
  std::optional<std::string> session_id;
  std::optional<std::string> source;
  bool force_restart = false;
};

}  // namespace channel_impl
}  // namespace vantor::commands::kestrix

namespace vantor {

namespace kc = commands::kestrix::channel_impl;

VANTOR_RECORD(kc::TaskIdPayload, "KestrixTaskIdPayload", defaulted("taskId", &R::task_id));
VANTOR_RECORD(kc::TaskSwitchPayload, "KestrixTaskSwitchPayload",
    defaulted("taskId", &R::task_id), defaulted("enabled", &R::enabled));
VANTOR_RECORD(kc::ProfileDocPayload, "KestrixProfileDocPayload",
    defaulted("docType", &R::doc_type), defaulted("markdown", &R::markdown), optional("reason", &R::reason));
VANTOR_RECORD(kc::OnboardingTurnPayload, "KestrixOnboardingTurnPayload", defaulted("input", &R::input));
VANTOR_RECORD(kc::InitializationProgressPayload, "KestrixInitializationProgressPayload",
    defaulted("stepIndex", &R::step_index), optional("answers", &R::answers));
VANTOR_RECORD(kc::InitializationPayload, "KestrixInitializationPayload", optional("answers", &R::answers));
VANTOR_RECORD(kc::StyleDefinitionStartPayload, "KestrixStyleDefinitionStartPayload",
    optional("sessionId", &R::session_id), optional("source", &R::source),
    defaulted("forceRestart", &R::force_restart));

}  // namespace vantor

namespace vantor::commands::kestrix {

namespace channel_impl {

namespace control = kestrix_task_control;

using Row = Result<Json> (*)(const state::AppHandle&, AppState&, const ChannelCall&);

constexpr std::string_view kRunNowPromptFile = "runtime/kestrix/runner_run_now_default.txt";
constexpr std::string_view kRunNowBuiltInPrompt = "请为当前空间执行一次内容巡检，给出内容生产的下一步建议。";

void emit_runner_status(const state::AppHandle& app, const Json& status) {
  state::emit_best_effort(app, "kestrix:runner-status", status);
}

// A step that answers the runner status: the status is sent as an event and answered.
Result<Json> answer_and_emit_status(const state::AppHandle& app, Result<Json> status) {
  if (!status) return fail(status.error());
  emit_runner_status(app, *status);
  return std::move(*status);
}

// The remove and switch rows: the change answers V, the status read after it goes out
// as the event, and V is the answer. A failed status read leaves the change in place.
Result<Json> change_then_status(const state::AppHandle& app, AppState& state, Result<Json> changed) {
  if (!changed) return fail(changed.error());
  auto status = workspace::loaders::read_kestrix_runner_status(state);
  if (!status) return fail(status.error());
  emit_runner_status(app, *status);
  return std::move(*changed);
}

std::string trimmed(std::string text) { return normalize_optional_string(std::move(text)).value_or(""); }

// The task the row names ("taskId", trimmed; a value that is no text is none), or the
// refusal of the request.
Result<std::string> read_task_id(const Json& payload) {
  auto request = record_io::read_payload_request<TaskIdPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  return trimmed(std::move(request->task_id));
}

// A switch whose "enabled" is no boolean turns the task on, as a missing one does.
Result<TaskSwitchPayload> read_task_switch(const Json& payload) {
  auto request = record_io::read_payload_request<TaskSwitchPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  request->task_id = trimmed(std::move(request->task_id));
  return request;
}

Result<Json> runner_start(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto config =
      vantor::kestrix::read_kestrix_runner_request(call.payload, vantor::kestrix::KestrixRunnerRequestKind::start);
  if (!config) return fail(config.error());
  auto status = start_kestrix_runner_in_store(state, *config);
  if (!status) return fail(status.error());
  auto started = vantor::kestrix::ensure_kestrix_runtime_running(app, state);
  if (!started) return fail(started.error());
  emit_runner_status(app, *status);
  return std::move(*status);
}

Result<Json> runner_stop(const state::AppHandle& app, AppState& state, const ChannelCall&) {
  // The stop is on disk before the loops are told to end, so a stop that could not be
  // saved leaves the runner running as the store says. The loops are never waited for;
  // a run in progress finishes its pass on its own.
  auto status = stop_kestrix_runner_in_store(state);
  if (status) vantor::kestrix::stop_kestrix_runtime(app, state);
  return answer_and_emit_status(app, std::move(status));
}

Result<Json> runner_status(const state::AppHandle&, AppState& state, const ChannelCall&) {
  return vantor::kestrix::kestrix_runner_status(state);
}

Result<Json> runner_run_now(const state::AppHandle& app, AppState& state, const ChannelCall&) {
  std::string prompt = helpers::load_vantor_prompt_or_embedded(kRunNowPromptFile, kRunNowBuiltInPrompt);
  auto run = vantor::kestrix::runs::execute_kestrix_run(app, state, std::move(prompt), "runner-run-now");
  if (!run) return fail(run.error());
  auto status = vantor::kestrix::stamp_kestrix_manual_tick_in_store(state);
  if (!status) return fail(status.error());
  emit_runner_status(app, *status);
  return Json{{"run", std::move(*run)}, {"status", std::move(*status)}, {"success", true}};
}

Result<Json> runner_set_config(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto config =
      vantor::kestrix::read_kestrix_runner_request(call.payload, vantor::kestrix::KestrixRunnerRequestKind::set_config);
  if (!config) return fail(config.error());
  return answer_and_emit_status(app, apply_kestrix_runner_config_in_store(state, *config));
}

Result<Json> runner_set_project(const state::AppHandle&, AppState&, const ChannelCall&) {
  return Json{{"deprecated", true}, {"success", true}};
}

Result<Json> list_scheduled(const state::AppHandle&, AppState& state, const ChannelCall&) {
  return vantor::kestrix::list_kestrix_scheduled_tasks(state);
}
Result<Json> list_long_cycle(const state::AppHandle&, AppState& state, const ChannelCall&) {
  return vantor::kestrix::list_kestrix_long_cycle_tasks(state);
}
Result<Json> list_job_definitions(const state::AppHandle&, AppState& state, const ChannelCall&) {
  return vantor::kestrix::list_kestrix_job_definitions(state);
}
Result<Json> list_job_executions(const state::AppHandle&, AppState& state, const ChannelCall&) {
  return vantor::kestrix::list_kestrix_job_executions(state);
}

Result<Json> add_task(const state::AppHandle& app, AppState& state, const ChannelCall& call,
                      vantor::kestrix::KestrixTaskKind kind) {
  auto form = read_kestrix_task_form(call.payload);
  if (!form) return fail(std::move(form.error()));
  return add_kestrix_task_from_form(app, state, kind, *form, call.caller);
}
Result<Json> add_scheduled(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return add_task(app, state, call, vantor::kestrix::KestrixTaskKind::scheduled);
}
Result<Json> add_long_cycle(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return add_task(app, state, call, vantor::kestrix::KestrixTaskKind::long_cycle);
}

Result<Json> remove_scheduled(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto task_id = read_task_id(call.payload);
  if (!task_id) return fail(std::move(task_id.error()));
  return change_then_status(app, state, remove_kestrix_scheduled_task_in_store(state, *task_id));
}
Result<Json> remove_long_cycle(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto task_id = read_task_id(call.payload);
  if (!task_id) return fail(std::move(task_id.error()));
  return change_then_status(app, state, remove_kestrix_long_cycle_task_in_store(state, *task_id));
}

Result<Json> set_scheduled_enabled(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto request = read_task_switch(call.payload);
  if (!request) return fail(std::move(request.error()));
  return change_then_status(app, state,
                            set_kestrix_scheduled_task_enabled_in_store(state, request->task_id, request->enabled));
}
Result<Json> set_long_cycle_enabled(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto request = read_task_switch(call.payload);
  if (!request) return fail(std::move(request.error()));
  return change_then_status(app, state,
                            set_kestrix_long_cycle_task_enabled_in_store(state, request->task_id, request->enabled));
}

Result<Json> run_scheduled_now(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto task_id = read_task_id(call.payload);
  if (!task_id) return fail(std::move(task_id.error()));
  return run_kestrix_task_now(app, state, vantor::kestrix::KestrixTaskKind::scheduled, *task_id);
}
Result<Json> run_long_cycle_now(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto task_id = read_task_id(call.payload);
  if (!task_id) return fail(std::move(task_id.error()));
  return run_kestrix_task_now(app, state, vantor::kestrix::KestrixTaskKind::long_cycle, *task_id);
}

Result<Json> task_list(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = vantor::kestrix::task_control::read_kestrix_task_list_request(call.payload);
  if (!request) return fail(request.error());
  return vantor::kestrix::task_control::handle_task_list(state, *request);
}
Result<Json> task_stats(const state::AppHandle&, AppState& state, const ChannelCall&) {
  return vantor::kestrix::task_control::handle_task_stats(state);
}
Result<Json> task_create(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return control::handle_task_create(app, state, call.payload, call.caller);
}
Result<Json> task_update(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return control::handle_task_update(app, state, call.payload, call.caller);
}
Result<Json> task_cancel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return control::handle_task_cancel(app, state, call.payload);
}
Result<Json> task_preview(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return control::handle_task_preview(app, state, call.payload, call.caller);
}
Result<Json> task_confirm(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  // A draft waits for the user's word; the agent that wrote it must not give it.
  if (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener) {
    return fail(std::string(kNeedsTheUser));
  }
  return control::handle_task_confirm(app, state, call.payload);
}

Result<Json> list_projects(const state::AppHandle&, AppState& state, const ChannelCall&) {
  return vantor::kestrix::list_kestrix_projects(state);
}
Result<Json> project_section_update(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  return update_kestrix_project_section(state, call.payload);
}
// The candidate's new status is on disk before its memory is added, and the memory is
// durable in the workspace's memory files before the answer. When either write fails
// the decision is refused whole: a memory that could not be added takes the status back
// too, so the candidate is not shown accepted without the memory it stands for.
Result<Json> learning_candidate_update(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto update = vantor::kestrix::read_kestrix_learning_candidate_update(call.payload);
  if (!update) return fail(update.error());
  auto before = persistence::StorePartsBefore<&store::AppStore::kestrix_state>::take(state);
  if (!before) return fail(before.error());
  auto decision = vantor::kestrix::decide_kestrix_learning_candidate_in_store(state, *update);
  if (!decision) return fail(decision.error());
  auto refused = [](const std::string& error) { return Json{{"error", error}, {"success", false}}; };
  if (auto saved = before->save_or_put_back(state); !saved) return refused(saved.error().message());
  if (decision->accepted) {
    if (auto added = vantor::kestrix::add_accepted_learning_memory(state, *update, *decision->accepted); !added) {
      before->put_back(state);
      if (auto saved = persistence::persist_store_now(state); !saved) {
        std::cerr << "[Vantor persist] learning candidate status save failed: " << saved.error() << '\n';
      }
      return refused(added.error().message());
    }
  }
  return std::move(decision->answer);
}

Result<Json> orchestration_plan(const state::AppHandle&, AppState&, const ChannelCall& call) {
  namespace ko = ::vantor::runtime::kestrix_orchestration;
  auto request = ko::read_kestrix_orchestration_plan_request(call.payload);
  if (!request) return fail(request.error());
  return ko::to_json(ko::plan_kestrix_orchestration(*request));
}
Result<Json> orchestration_registry(const state::AppHandle&, AppState&, const ChannelCall&) {
  return ::vantor::runtime::kestrix_orchestration::kestrix_orchestration_registry_value();
}
// The run's runtime task and its team are on disk before the run is answered; a save
// that fails takes both back.
Result<Json> orchestration_create_run(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = vantor::kestrix::read_kestrix_orchestration_run_request(call.payload);
  if (!request) return fail(request.error());
  return persistence::saved_store_change<&store::AppStore::collab_sessions, &store::AppStore::collab_members, &store::AppStore::collab_tasks,
                                         &store::AppStore::collab_mailbox_messages, &store::AppStore::collab_progress_reports,
                                         &store::AppStore::runtime_tasks, &store::AppStore::runtime_task_traces>(
      state, [&] { return vantor::kestrix::create_kestrix_orchestration_run(state, *request); });
}

Result<Json> media_plan_export(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = vantor::kestrix::read_kestrix_project_request(call.payload);
  if (!request) return fail(request.error());
  return vantor::kestrix::export_kestrix_media_plan(state, *request);
}
Result<Json> media_plan_render(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  auto request = vantor::kestrix::read_kestrix_project_request(call.payload);
  if (!request) return fail(request.error());
  return vantor::kestrix::render_kestrix_rough_cut(app, state, *request);
}
Result<Json> xhs_package_export(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = vantor::kestrix::read_kestrix_project_request(call.payload);
  if (!request) return fail(request.error());
  return vantor::kestrix::export_kestrix_xhs_package(state, *request);
}
Result<Json> publish_package_export(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = vantor::kestrix::read_kestrix_project_request(call.payload);
  if (!request) return fail(request.error());
  return vantor::kestrix::export_kestrix_publish_package(state, *request);
}
Result<Json> review_report_export(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = vantor::kestrix::read_kestrix_project_request(call.payload);
  if (!request) return fail(request.error());
  return vantor::kestrix::export_kestrix_review_report(state, *request);
}

Result<Json> profile_get_bundle(const state::AppHandle&, AppState& state, const ChannelCall&) {
  auto bundle = ::vantor::kestrix_profile::load_kestrix_profile_prompt_bundle(state);
  if (!bundle) return fail(bundle.error());
  auto space_id = persistence::read_active_space_id(state);
  if (!space_id) return fail(space_id.error());
  auto style = ::vantor::kestrix_profile::load_kestrix_style_profile(state);
  if (!style) return fail(style.error());
  const Json files{{"agent", bundle->agent_md},       {"soul", bundle->soul_md},
                   {"identity", bundle->identity_md}, {"user", bundle->user_md},
                   {"creatorProfile", bundle->creator_profile_md}, {"bootstrap", bundle->bootstrap_md}};
  Json answer = files;
  answer["success"] = true;
  answer["activeSpaceId"] = *space_id;
  answer["profileRoot"] = bundle->root_dir.string();
  answer["styleProfile"] = std::move(*style);
  answer["files"] = files;
  answer["onboardingState"] = std::move(bundle->onboarding_state);
  return answer;
}

Result<Json> profile_update_doc(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = record_io::read_request<ProfileDocPayload>(call.payload);
  if (!request) return fail(std::move(request.error()));
  auto doc_type = normalize_optional_string(std::move(request->doc_type));
  if (!doc_type) return fail("docType is required");
  auto markdown = normalize_optional_string(std::move(request->markdown));
  if (!markdown) return fail("markdown is required");
  auto updated = ::vantor::kestrix_profile::update_kestrix_profile_doc(state, *doc_type, *markdown);
  if (!updated) return fail(updated.error());
  if (auto reason = normalize_optional_string(std::move(request->reason)); reason && updated->is_object()) {
    (*updated)["reason"] = *reason;
  }
  return std::move(*updated);
}

Result<Json> profile_onboarding_status(const state::AppHandle&, AppState& state, const ChannelCall&) {
  auto onboarding = ::vantor::kestrix_profile::load_kestrix_onboarding_state(state);
  if (!onboarding) return fail(onboarding.error());
  const bool completed = ::vantor::kestrix_profile::onboarding_completed(*onboarding);
  return Json{{"completed", completed}, {"state", std::move(*onboarding)}, {"success", true}};
}

Result<Json> profile_onboarding_turn(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = record_io::read_request<OnboardingTurnPayload>(call.payload);
  if (!request) return fail(std::move(request.error()));
  auto reply = ::vantor::kestrix_profile::handle_kestrix_onboarding_turn(state, trimmed(std::move(request->input)));
  if (!reply) return fail(reply.error());
  if (!*reply) return Json{{"handled", false}, {"result", nullptr}, {"success", true}};
  return Json{{"handled", true},
              {"result", {{"completed", (*reply)->completed}, {"responseText", (*reply)->response_text}}},
              {"success", true}};
}

// "answers" of the onboarding form: any value the request holds, an empty object when
// it holds none.
Json form_answers(std::optional<Json> answers) { return answers ? std::move(*answers) : Json::object(); }

Result<Json> answer_state(Result<Json> onboarding) {
  if (!onboarding) return fail(onboarding.error());
  return Json{{"state", std::move(*onboarding)}, {"success", true}};
}

Result<Json> profile_save_initialization_progress(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = record_io::read_request<InitializationProgressPayload>(call.payload);
  if (!request) return fail(std::move(request.error()));
  return answer_state(::vantor::kestrix_profile::save_kestrix_mvp_onboarding_progress(
      state, request->step_index, form_answers(std::move(request->answers))));
}

Result<Json> profile_complete_initialization(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  // Completing rewrites the profile documents and runs four model turns; a call that
  // carries no form at all is a broken call, not a form left at its defaults.
  if (!call.payload.is_object()) {
    return fail("kestrix:profile:complete-initialization needs a payload object with the form answers");
  }
  auto request = record_io::read_request<InitializationPayload>(call.payload);
  if (!request) return fail(std::move(request.error()));
  return ::vantor::kestrix_profile::complete_kestrix_mvp_onboarding(app, state, form_answers(std::move(request->answers)));
}

Result<Json> profile_start_style_definition(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto request = record_io::read_request<StyleDefinitionStartPayload>(call.payload);
  if (!request) return fail(std::move(request.error()));
  return answer_state(::vantor::kestrix_profile::mark_kestrix_style_definition_started(
      state, normalize_optional_string(std::move(request->session_id)),
      normalize_optional_string(std::move(request->source)).value_or("manual"), request->force_restart));
}

Result<Json> profile_complete_style_definition(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  auto result = ::vantor::kestrix_profile::read_kestrix_style_definition_result(call.payload);
  if (!result) return fail(result.error());
  return ::vantor::kestrix_profile::complete_kestrix_style_definition_from_interview(state, *result);
}

const std::unordered_map<std::string_view, Row>& kestrix_rows() {
  static const std::unordered_map<std::string_view, Row> rows = {
      {"kestrix:runner-start", &runner_start},
      {"kestrix:runner-stop", &runner_stop},
      {"kestrix:runner-status", &runner_status},
      {"kestrix:runner-run-now", &runner_run_now},
      {"kestrix:runner-set-config", &runner_set_config},
      {"kestrix:runner-set-project", &runner_set_project},
      {"kestrix:runner-list-scheduled", &list_scheduled},
      {"kestrix:runner-add-scheduled", &add_scheduled},
      {"kestrix:runner-remove-scheduled", &remove_scheduled},
      {"kestrix:runner-set-scheduled-enabled", &set_scheduled_enabled},
      {"kestrix:runner-run-scheduled-now", &run_scheduled_now},
      {"kestrix:runner-list-long-cycle", &list_long_cycle},
      {"kestrix:runner-add-long-cycle", &add_long_cycle},
      {"kestrix:runner-remove-long-cycle", &remove_long_cycle},
      {"kestrix:runner-set-long-cycle-enabled", &set_long_cycle_enabled},
      {"kestrix:runner-run-long-cycle-now", &run_long_cycle_now},
      {"kestrix:runner-list-job-definitions", &list_job_definitions},
      {"kestrix:runner-list-job-executions", &list_job_executions},
      {"kestrix:task-list", &task_list},
      {"kestrix:task-stats", &task_stats},
      {"kestrix:task-create", &task_create},
      {"kestrix:task-update", &task_update},
      {"kestrix:task-cancel", &task_cancel},
      {"kestrix:task-preview", &task_preview},
      {"kestrix:task-confirm", &task_confirm},
      {"kestrix:list-projects", &list_projects},
      {"kestrix:project-section-update", &project_section_update},
      {"kestrix:learning-candidate-update", &learning_candidate_update},
      {"kestrix:orchestration-plan", &orchestration_plan},
      {"kestrix:orchestration-registry", &orchestration_registry},
      {"kestrix:orchestration-create-run", &orchestration_create_run},
      {"kestrix:media-plan-export", &media_plan_export},
      {"kestrix:media-plan-render", &media_plan_render},
      {"kestrix:xhs-package-export", &xhs_package_export},
      {"kestrix:publish-package-export", &publish_package_export},
      {"kestrix:review-report-export", &review_report_export},
      {"kestrix:profile:get-bundle", &profile_get_bundle},
      {"kestrix:profile:update-doc", &profile_update_doc},
      {"kestrix:profile:onboarding-status", &profile_onboarding_status},
      {"kestrix:profile:onboarding-turn", &profile_onboarding_turn},
      {"kestrix:profile:save-initialization-progress", &profile_save_initialization_progress},
      {"kestrix:profile:complete-initialization", &profile_complete_initialization},
      {"kestrix:profile:start-style-definition", &profile_start_style_definition},
      {"kestrix:profile:complete-style-definition", &profile_complete_style_definition},
  };
  return rows;
}

}  // namespace channel_impl

std::vector<std::string_view> kestrix_channel_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : channel_impl::kestrix_rows()) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

ChannelOutcome handle_kestrix_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  const auto& rows = channel_impl::kestrix_rows();
  auto row = rows.find(call.channel);
  if (row == rows.end()) return ChannelOutcome::not_mine();
  return ChannelOutcome::from(row->second(app, state, call));
}

}  // namespace vantor::commands::kestrix
