#include "commands/kestrix_task_control/cancel.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/kestrix_task_control/saved_change.h"
#include "kestrix/frame.h"
#include "kestrix/task_cancel.h"
#include "record_io/request.h"
#include "scheduler/runner_pass.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix_task_control {

namespace task_cancel {
namespace {

constexpr const char* kDefaultReason = "Cancelled by task control";

struct CancelPayload {
  std::optional<std::string> job_definition_id;
  std::optional<std::string> draft_id;
  std::optional<std::string> reason;
  bool delete_source = false;
};

}  // namespace
}  // namespace task_cancel
}  // namespace vantor::commands::kestrix_task_control

namespace vantor {

VANTOR_RECORD(commands::kestrix_task_control::task_cancel::CancelPayload, "KestrixTaskCancelPayload",
    optional("jobDefinitionId", &R::job_definition_id), optional("draftId", &R::draft_id),
    optional("reason", &R::reason), defaulted("deleteSource", &R::delete_source));

}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

Result<Json> handle_task_cancel(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = record_io::read_request<task_cancel::CancelPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  // The job definition's id when it is not blank, else the draft's.
  std::optional<std::string> id = normalize_optional_string(std::move(request->job_definition_id));
  if (!id) id = normalize_optional_string(std::move(request->draft_id));
  if (!id) return fail("jobDefinitionId is required");
  const std::string reason =
      normalize_optional_string(std::move(request->reason)).value_or(task_cancel::kDefaultReason);
  const bool delete_source_task = request->delete_source;

  auto result = saved_kestrix_store_change(state, [&](store::AppStore& store) {
    return vantor::kestrix::task_control::task_cancel::cancel_task_in_store(store, *id, reason, delete_source_task);
  });
  if (!result) return fail(result.error());

  vantor::kestrix::task_control::emit_task_checkpoint(app, *id, "task.cancelled", "Task definition cancelled", *result);
  scheduler::job_runtime::emit_scheduler_snapshot(app, state);
  return Json{{"result", std::move(*result)}, {"success", true}};
}

}  // namespace vantor::commands::kestrix_task_control
