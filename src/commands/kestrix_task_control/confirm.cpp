#include "commands/kestrix_task_control/confirm.h"

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/kestrix_task_control/create.h"
#include "commands/kestrix_task_control/preview.h"
#include "commands/kestrix_task_control/saved_change.h"
#include "kestrix/frame.h"
#include "kestrix/task_confirm.h"
#include "record_io/request.h"
#include "scheduler/runner_pass.h"
#include "scheduler/task_preview.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix_task_control {
namespace {

namespace policy = scheduler::task_policy;

struct ConfirmPayload {
  std::string draft_id;
  bool confirm = false;
};

}  // namespace
}  // namespace vantor::commands::kestrix_task_control

namespace vantor {

VANTOR_RECORD(commands::kestrix_task_control::ConfirmPayload, "KestrixTaskConfirmPayload",
    defaulted("draftId", &R::draft_id), defaulted("confirm", &R::confirm));

}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

Result<Json> handle_task_confirm(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto request = record_io::read_request<ConfirmPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  auto draft_id = normalize_optional_string(std::move(request->draft_id));
  if (!draft_id) return fail("draftId is required");
  const bool confirm = request->confirm;

  auto outcome = saved_kestrix_store_change(state, [&](store::AppStore& store) {
    return vantor::kestrix::task_control::decide_task_draft_in_store(store, *draft_id, confirm);
  });
  if (!outcome) return fail(outcome.error());

  const auto task_id = vantor::kestrix::task_control::outcome_task_id(*outcome);
  vantor::kestrix::task_control::emit_task_checkpoint(app, task_id, "task.confirmed",
                                                      "Task draft confirmation resolved", *outcome);
  scheduler::job_runtime::emit_scheduler_snapshot(app, state);
  return Json{{"result", std::move(*outcome)}, {"success", true}};
}

Result<Json> create_confirmed_task_from_intent(const state::AppHandle& app, AppState& state,
                                               const scheduler::task_policy::TaskIntentSchema& intent,
                                               ChannelCaller caller) {
  const Json intent_json = policy::to_value_json(intent);
  // The preview and the creation judge the intent at one moment: the token covers the
  // next due time, which for an interval schedule moves with every millisecond, so a
  // creation a moment later would find its own token stale. A store changed in between
  // still makes it stale.
  const std::int64_t now = vantor::kestrix::task_control::policy_now_ms();
  auto preview = handle_task_preview(app, state, Json{{"intent", intent_json}}, caller, now);
  if (!preview) return fail(preview.error());
  const Json* token = json_member(&*preview, "previewToken");
  if (!token || !token->is_string()) return fail("task preview 缺少 previewToken");

  auto created =
      handle_task_create(app, state, Json{{"intent", intent_json}, {"previewToken", *token}}, caller, now);
  if (!created) return fail(created.error());
  const Json* draft_id = json_member(&*created, "draftId");
  if (!draft_id || !draft_id->is_string()) return fail("task create 缺少 draftId");

  auto confirmed = handle_task_confirm(app, state, Json{{"confirm", true}, {"draftId", *draft_id}});
  if (!confirmed) return fail(confirmed.error());
  const Json* result = json_member(&*confirmed, "result");
  return result ? *result : Json{{"confirmed", true}};
}

}  // namespace vantor::commands::kestrix_task_control
