/*
 * Turns a request payload into a content goal, and that goal into a full orchestration plan. The
 * payload is first read into three optional texts, from which one goal is picked; the plan then
 * joins the goal's task graph with the fixed agents, skills and memory scopes under a fresh run
 * id. The registry value offers the same fixed parts without a goal.
 */
#include "runtime/kestrix_orchestration/plan.h"

#include <utility>

#include "base/clock.h"
#include "base/payload.h"
#include "record_io/request.h"
#include "runtime/kestrix_orchestration/agent_registry.h"
#include "runtime/kestrix_orchestration/skill_profiles.h"
#include "runtime/kestrix_orchestration/task_graph.h"

namespace vantor::runtime::kestrix_orchestration {

std::vector<std::string> kestrix_memory_scopes() {
  return {"creator", "platform", "project", "skill", "knowledge", "asset", "execution"};
}

namespace {

// Keeps the three texts as they arrived; trimming and choosing are left to
// kestrix_orchestration_goal.
struct OrchestrationPlanWire {
  std::optional<std::string> goal;
  std::optional<std::string> task;
  std::optional<std::string> message;
};

}  // namespace

}  // namespace vantor::runtime::kestrix_orchestration

namespace vantor {

// The record macro is used in namespace vantor itself, so the inner namespace is closed before it
// and opened again after it.
VANTOR_RECORD(runtime::kestrix_orchestration::OrchestrationPlanWire, "KestrixOrchestrationPlanRequest",
    optional("goal", &R::goal), optional("task", &R::task), optional("message", &R::message));

}  // namespace vantor

namespace vantor::runtime::kestrix_orchestration {

Result<KestrixOrchestrationPlanRequest> kestrix_orchestration_goal(const std::optional<std::string>& goal,
                                                                    const std::optional<std::string>& task,
                                                                    const std::optional<std::string>& message) {
  // The order of this list is the precedence. With goal "  " and task " Plan a post " the blank
  // goal is passed over and the answer is "Plan a post"; message is not looked at.
  for (const auto* text : {&goal, &task, &message}) {
    if (auto trimmed = normalize_optional_string(*text)) return KestrixOrchestrationPlanRequest{std::move(*trimmed)};
  }
  return fail("goal is required");
}

Result<KestrixOrchestrationPlanRequest> read_kestrix_orchestration_plan_request(const Json& payload) {
  auto wire = record_io::read_request<OrchestrationPlanWire>(payload);
  // A payload that cannot be read keeps the reader's own error; "goal is required" comes only from
  // the step after it.
  if (!wire) return fail(std::move(wire.error()));
  return kestrix_orchestration_goal(wire->goal, wire->task, wire->message);
}

// Does not check the goal again, so callers need one that is already trimmed and not blank, as
// kestrix_orchestration_goal gives.
KestrixOrchestrationPlan plan_kestrix_orchestration(const KestrixOrchestrationPlanRequest& request) {
  KestrixOrchestrationPlan plan;
  plan.success = true;
  plan.graph = build_kestrix_task_graph(request.goal);
  // The project id is made from the run id, so two plans of one millisecond must not
  // share it: make_id never hands out the same millisecond twice.
  plan.run_id = make_id(kKestrixRunIdPrefix);
  plan.mode = std::string(kKestrixPlanMode);
  plan.agent_specs = kestrix_agent_specs();
  plan.skill_profiles = kestrix_skill_profiles();
  plan.memory_scopes = kestrix_memory_scopes();
  plan.release_policy = std::string(kKestrixReleasePolicy);
  return plan;
}

Json kestrix_orchestration_registry_value() {
  return Json{{"agents", to_json(kestrix_agent_specs())},
              {"memoryScopes", kestrix_memory_scopes()},
              {"skills", to_json(kestrix_skill_profiles())},
              {"success", true}};
}

}  // namespace vantor::runtime::kestrix_orchestration
