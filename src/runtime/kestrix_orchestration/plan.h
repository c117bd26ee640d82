#pragma once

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

// The plan for the first non-blank text of the payload's "goal", "task" and "message"
// (trimmed): its task graph, the whole agent registry and skill catalogue, the memory
// scopes and the release policy, under a new run id "kestrix-run-<ms>" that no other plan
// of this process shares. Fails with "goal is required" when none of the three holds one
// (also when the payload is not an object); no other key is read.
Result<KestrixOrchestrationPlan> plan_kestrix_orchestration(const Json& payload);

// {"agents": the registry's agents, "memoryScopes": the seven scopes, "skills": the
// skill catalogue, "success": true}, as JSON values. Never fails.
Json kestrix_orchestration_registry_value();

}  // namespace vantor::runtime::kestrix_orchestration
