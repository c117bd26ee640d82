#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "base/result.h"
#include "runtime/subagents/policy.h"
#include "runtime/types/runtime_task.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::subagents::spawner {

inline constexpr std::string_view kRealSubagentsUnavailable = "real sub-agent orchestration is not available";

// Runs the route's roles as real sub-agents. This build has no sub-agent spawner, so it
// fails with "real sub-agent orchestration is not available" and runs nothing.
Result<Json> run_real_subagent_orchestration_for_task(const shell::AppHandle* app, AppState& state,
                                                      const Json& settings, std::string_view runtime_mode,
                                                      std::string_view task_id,
                                                      const std::optional<std::string>& session_id,
                                                      const runtime::types::IntentRoute& route,
                                                      std::string_view request_text,
                                                      const std::optional<Json>& metadata,
                                                      const std::optional<Json>& model_config);

}  // namespace vantor::subagents::spawner
