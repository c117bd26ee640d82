#include "commands/kestrix_task_control/cancel.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/kestrix_task_control/saved_change.h"
#include "kestrix/frame.h"
#include "kestrix/task_cancel.h"
#include "scheduler/runner_pass.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix_task_control {

namespace task_cancel {
namespace {

constexpr const char* kDefaultReason = "Cancelled by task control";

}  // namespace
}  // namespace task_cancel

Result<Json> handle_task_cancel(const state::AppHandle& app, AppState& state, const Json& payload) {
  const std::optional<std::string> id = first_payload_string(payload, {"jobDefinitionId", "draftId"});
  if (!id) return fail("jobDefinitionId is required");
  const std::string reason = payload_string(payload, "reason").value_or(task_cancel::kDefaultReason);
  const std::optional<Json> delete_flag = payload_field(payload, "deleteSource");
  const bool delete_source_task = delete_flag && delete_flag->is_boolean() && delete_flag->get<bool>();

  auto result = saved_kestrix_store_change(state, [&](AppStore& store) {
    return vantor::kestrix::task_control::task_cancel::cancel_task_in_store(store, *id, reason, delete_source_task);
  });
  if (!result) return fail(result.error());

  vantor::kestrix::task_control::emit_task_checkpoint(app, *id, "task.cancelled", "Task definition cancelled", *result);
  scheduler::job_runtime::emit_scheduler_snapshot(app, state);
  return Json{{"result", std::move(*result)}, {"success", true}};
}

}  // namespace vantor::commands::kestrix_task_control
