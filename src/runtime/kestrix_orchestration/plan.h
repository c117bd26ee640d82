#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/kestrix_orchestration/records.h"

// The Kestrix orchestration plan for one content goal, and the fixed registry of agents,
// skills and memory scopes without a goal. Pure apart from the clock; no store, no lock.
namespace vantor::runtime::kestrix_orchestration {

inline constexpr std::string_view kKestrixPlanMode = "team_orchestration_plan";
inline constexpr std::string_view kKestrixRunIdPrefix = "kestrix-run";
inline constexpr std::string_view kKestrixReleasePolicy =
    "Agent run instances are ephemeral. Persist project artifacts, events, skill performance, and learning "
    "candidates; release subagent contexts after the run completes.";

// The seven memory scopes a plan's agents read from, in their fixed order: "creator",
// "platform", "project", "skill", "knowledge", "asset", "execution".
std::vector<std::string> kestrix_memory_scopes();

// What a plan is made for: the content goal, trimmed and not blank.
struct KestrixOrchestrationPlanRequest {
  std::string goal;
};

// The request of "kestrix:orchestration-plan", read once: the first non-blank text of
// "goal", "task" and "message" (trimmed); "goal is required" when none holds one. Any
// other key, or one of the three that is not a text, is refused naming the field.
Result<KestrixOrchestrationPlanRequest> read_kestrix_orchestration_plan_request(const Json& payload);

// The goal of those three texts, as that reader picks it; "goal is required" when none.
Result<KestrixOrchestrationPlanRequest> kestrix_orchestration_goal(const std::optional<std::string>& goal,
                                                                    const std::optional<std::string>& task,
                                                                    const std::optional<std::string>& message);

// The plan for the goal: its task graph, the whole agent registry and skill catalogue,
// the memory scopes and the release policy, under a new run id "kestrix-run-<ms>" that no
// other plan of this process shares.
KestrixOrchestrationPlan plan_kestrix_orchestration(const KestrixOrchestrationPlanRequest& request);

// {"agents": the registry's agents, "memoryScopes": the seven scopes, "skills": the
// skill catalogue, "success": true}, as JSON values. Never fails.
Json kestrix_orchestration_registry_value();

}  // namespace vantor::runtime::kestrix_orchestration
