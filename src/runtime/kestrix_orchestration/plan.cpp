#include "runtime/kestrix_orchestration/plan.h"

#include <utility>

#include "base/clock.h"
#include "base/payload.h"
#include "runtime/kestrix_orchestration/agent_registry.h"
#include "runtime/kestrix_orchestration/skill_profiles.h"
#include "runtime/kestrix_orchestration/task_graph.h"

namespace vantor::runtime::kestrix_orchestration {

std::vector<std::string> kestrix_memory_scopes() {
  return {"creator", "platform", "project", "skill", "knowledge", "asset", "execution"};
}

Result<KestrixOrchestrationPlan> plan_kestrix_orchestration(const Json& payload) {
  auto goal = first_payload_string(payload, {"goal", "task", "message"});
  if (!goal) return fail("goal is required");

  KestrixOrchestrationPlan plan;
  plan.success = true;
  plan.graph = build_kestrix_task_graph(*goal);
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
