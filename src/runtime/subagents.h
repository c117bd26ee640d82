#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "base/result.h"
#include "runtime/subagents/policy.h"
#include "runtime_records/runtime_task.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::runtime::subagents::spawner {

// Runs the route's roles as real child agents, one blocking-pool worker per child, the
// configs of one parallel group at once and the groups one after another, each child
// seeing the outputs of the groups before its own. Blocks until the last child it waits
// for has ended, then answers the orchestration value and marks the stored parent task's
// aggregation "completed" or "failed". A child that fails stands as a failed output; the
// run itself fails only on a store error or a worker that cannot be joined
// ("subagent worker failed: ..."). `app` must carry the managed state; `settings` is
// only read by the callers' switch.
Result<Json> run_real_subagent_orchestration_for_task(const state::AppHandle* app, AppState& state,
                                                      const Json& settings, std::string_view runtime_mode,
                                                      std::string_view task_id,
                                                      const std::optional<std::string>& session_id,
                                                      const runtime_records::IntentRoute& route,
                                                      std::string_view request_text,
                                                      const std::optional<Json>& metadata,
                                                      const std::optional<Json>& model_config);

}  // namespace vantor::runtime::subagents::spawner
