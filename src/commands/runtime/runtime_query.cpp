#include "commands/runtime/runtime_query.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "agent/postprocess.h"
#include "agent/runtime_query_turn.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/runtime/runtime_orchestration.h"
#include "commands/runtime/runtime_routing.h"
#include "diagnostics/debug_trace.h"
#include "diagnostics/metrics.h"
#include "events/runtime_events.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "session_runtime/record_views.h"
#include "runtime/subagents.h"
#include "session_manager/chat_state.h"
#include "skills/runtime.h"

namespace vantor::commands::runtime_channel::runtime_query {

namespace approval_runtime = runtime::approval_runtime;
using runtime_records::IntentRoute;

namespace {

using skills::runtime::SkillActivationItem;

// What the query reads of the session after the turn, in one store step.
struct SessionFacts {
  std::string runtime_mode;
  std::vector<SkillActivationItem> skills;
  std::optional<std::string> advisor_id;
};

std::optional<std::string> advisor_id_from_metadata(const std::optional<Json>& metadata) {
  if (!metadata) return std::nullopt;
  if (auto advisor = payload_string(*metadata, "advisorId")) return advisor;
  if (payload_string(*metadata, "contextType") == std::optional<std::string>("advisor-discussion")) {
    return payload_string(*metadata, "contextId");
  }
  return std::nullopt;
}

std::int64_t elapsed_since(std::int64_t started) {
  const std::int64_t now = now_ms();
  return now > started ? now - started : 0;
}

Result<Json> stop_for_approval(const state::AppHandle& app, AppState& state, const std::optional<std::string>& session_id,
                               const std::string& session_label, const std::string& request_label,
                               const std::string& message, const IntentRoute& route, const Json& route_value,
                               const std::optional<Json>& orchestration, std::int64_t started) {
  event_contracts::RuntimeApprovalDetails details;
  details.type = "info";
  details.title = "运行前需要人工确认";
  details.description = "当前 runtime query 被标记为 requiresHumanApproval，需要先确认再继续执行。intent=" +
                        route.intent + " role=" + route.recommended_role;
  details.impact = "确认后才会继续执行后续 runtime 链路。";
  const std::string approval_id = make_id("runtime-approval");
  auto record = approval_runtime::RuntimeApprovalRecord::pending(approval_id, "runtime_query",
                                                                  session_label + ":" + route.intent, "runtime.query",
                                                                  details)
                    .with_scope(session_id, std::nullopt, std::nullopt, approval_id)
                    .with_metadata(Json{{"message", message}, {"route", route_value}});
  auto stored = approval_runtime::request_runtime_approval(state, std::move(record));
  if (!stored) return fail(stored.error());

  if (session_id) {
    event_contracts::RuntimeApprovalRequestPayload request{approval_id, "runtime.query", details};
    events::emit_runtime_task_checkpoint_saved(app, std::nullopt, *session_id, "chat.tool_confirm_request",
                                               "runtime approval requested", write_record_value(request));
  }
  log_timing_event(state, "ai", request_label, "runtime:query:approval-required", static_cast<std::uint64_t>(started),
                   "approvalId=" + stored->approval_id);
  return Json{{"approval", write_record_value(*stored)},
              {"orchestration", orchestration ? *orchestration : Json(nullptr)},
              {"pendingApproval", true},
              {"response", ""},
              {"route", route_value},
              {"sessionId", session_id ? Json(*session_id) : Json(nullptr)},
              {"success", true}};
}

}  // namespace

Result<Json> handle_runtime_query(const state::AppHandle& app, AppState& state, const RuntimeQueryRequest& request) {
  const std::int64_t started = now_ms();
  const std::optional<std::string>& session_id = request.session_id;
  const std::string& message = request.message;
  const std::optional<Json>& metadata = request.metadata;
  const std::optional<Json>& model_config = request.model_config;
  const std::string session_label = session_id.value_or("new-session");
  const std::string request_label = "runtime:query:" + session_label;
  const std::string orchestration_task_id = session_id.value_or("runtime-query");

  log_timing_event(state, "ai", request_label, "runtime:query:start", static_cast<std::uint64_t>(started),
                   fmt::format("chars={}", char_count(message)));

  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  auto runtime_mode = persistence::with_store(state, [&](const store::AppStore& store) -> std::string {
    return session_id ? session_manager::resolve_runtime_mode_for_session(store, *session_id) : std::string("kestrix");
  });
  if (!runtime_mode) return fail(runtime_mode.error());

  const IntentRoute route =
      runtime_routing::route_runtime_intent_with_settings(*settings, *runtime_mode, message, metadata);

  std::optional<Json> orchestration;
  if (route.requires_long_running_task || route.requires_multi_agent) {
    Result<Json> result =
        runtime::subagents::policy::real_subagents_enabled(*settings, metadata)
            ? runtime::subagents::spawner::run_real_subagent_orchestration_for_task(&app, state, *settings, *runtime_mode,
                                                                           orchestration_task_id, session_id, route,
                                                                           message, metadata, model_config)
            : runtime_orchestration::run_prompt_subagent_orchestration_for_task(
                  &app, *settings, *runtime_mode, orchestration_task_id, session_id, route, message);
    if (!result) return fail(result.error());
    orchestration = std::move(*result);
  }

  const agent::query::PreparedRuntimeQueryTurn prepared = agent::query::build_runtime_query_turn(
      session_id, route, orchestration, message, request.model_overrides);
  const IntentRoute* turn_route = agent::query::runtime_query_route(prepared.turn);
  const Json route_value = route.into_value();
  if (turn_route && turn_route->requires_human_approval) {
    return stop_for_approval(app, state, session_id, session_label, request_label, message, route, route_value,
                             orchestration, started);
  }

  const auto bundle = agent::query::runtime_query_checkpoint_bundle(prepared.turn);
  auto execution = agent::agent_loop::execute_prepared_session_agent_turn(app, state,
                                                                          prepared.turn);
  if (!execution) return fail(execution.error());
  const std::string& turn_session = execution->session_id;

  auto facts = persistence::with_store(state, [&](const store::AppStore& store) {
    SessionFacts found;
    found.runtime_mode = session_manager::resolve_runtime_mode_for_session(store, turn_session);
    std::optional<Json> session_metadata;
    for (const store::ChatSessionRecord& session : store.chat_sessions) {
      if (session.id == turn_session) {
        session_metadata = session.metadata;
        break;
      }
    }
    found.skills = skills::runtime::active_skill_activation_items(store.skills, found.runtime_mode,
                                                                   session_metadata ? &*session_metadata : nullptr);
    found.advisor_id = advisor_id_from_metadata(session_metadata);
    return found;
  });
  if (!facts) return fail(facts.error());

  const auto context =
      interactive_runtime_shared::interactive_runtime_context_bundle(state, facts->runtime_mode, turn_session);
  diagnostics::RuntimeQueryMetric metric;
  metric.session_id = turn_session;
  metric.runtime_mode = facts->runtime_mode;
  metric.advisor_id = facts->advisor_id;
  metric.prompt_chars = static_cast<std::int64_t>(char_count(context.prompt));
  metric.active_skill_count = static_cast<std::int64_t>(facts->skills.size());
  metric.response_chars = static_cast<std::int64_t>(char_count(execution->response));
  metric.elapsed_ms = elapsed_since(started);
  metric.created_at = now_ms();
  (void)diagnostics::record_runtime_query_metric(state, std::move(metric));

  for (const SkillActivationItem& item : facts->skills) {
    events::emit_runtime_task_checkpoint_saved(
        app, std::nullopt, turn_session, "chat.skill_activated", "skill activated",
        Json{{"description", item.description}, {"name", item.name}, {"runtimeMode", facts->runtime_mode}});
  }

  const std::string summary = bundle ? bundle->route_reasoning : route.reasoning;
  const Json& checkpoint_route = bundle ? bundle->route_value : route_value;
  const std::optional<Json>& checkpoint_orchestration = bundle ? bundle->orchestration_metadata : orchestration;
  // A failed checkpoint write leaves the answer as it is; the events still go out.
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    session_runtime::persist_runtime_query_checkpoints(store, turn_session, summary, checkpoint_route,
                                                       checkpoint_orchestration);
  });
  for (const auto& entry :
       session_runtime::runtime_query_checkpoint_events(summary, checkpoint_route, checkpoint_orchestration)) {
    events::emit_runtime_task_checkpoint_saved(app, std::nullopt, turn_session, entry.checkpoint_type, entry.summary,
                                               entry.payload);
  }

  auto announced =
      agent::postprocess::emit_session_agent_completion(app, state, *execution, agent::ChatExchangeKind::RuntimeQuery);
  if (!announced) return fail(announced.error());

  log_timing_event(state, "ai", request_label, "runtime:query:done", static_cast<std::uint64_t>(started),
                   fmt::format("responseChars={}", char_count(execution->response)));
  return Json{{"orchestration", orchestration ? *orchestration : Json(nullptr)},
              {"response", execution->response},
              {"route", route_value},
              {"sessionId", turn_session},
              {"success", true}};
}

}  // namespace vantor::commands::runtime_channel::runtime_query
