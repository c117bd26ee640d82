#include "commands/kestrix_task_control/create.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/kestrix_task_control/caller_trust.h"
#include "commands/kestrix_task_control/intent_request.h"
#include "commands/kestrix_task_control/saved_change.h"
#include "events/runtime_events.h"
#include "kestrix/frame.h"
#include "kestrix/task_create.h"
#include "scheduler/runner_pass.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix_task_control {
namespace {

Json member_or_null(const Json& object, const char* key) {
  const Json* value = json_member(&object, key);
  return value ? *value : Json(nullptr);
}

}  // namespace

Result<Json> handle_task_create(const state::AppHandle& app, AppState& state, const Json& payload,
                                ChannelCaller caller) {
  return handle_task_create(app, state, payload, caller, vantor::kestrix::task_control::policy_now_ms());
}

Result<Json> handle_task_create(const state::AppHandle& app, AppState& state, const Json& payload,
                                ChannelCaller caller, std::int64_t preview_now_ms) {
  auto request = read_task_intent_request(payload, true);
  if (!request) return fail(std::move(request.error()));
  const auto* intent = &request->intent;
  const auto& token = request->preview_token;
  if (!token) return fail("previewToken is required");

  auto outcome = saved_kestrix_store_change(state, [&](store::AppStore& store) {
    return vantor::kestrix::task_control::create_draft_in_store(store, *intent, *token, creator_trust(caller),
                                                                preview_now_ms);
  });
  if (!outcome) return fail(outcome.error());

  if (const Json* docket_id = json_member(&*outcome, "reviewDocketId"); docket_id && docket_id->is_string()) {
    events::emit_runtime_event_with_lineage(
        app, "runtime:review-docket-changed", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        Json{{"docketId", *docket_id}, {"sourceKind", vantor::kestrix::task_control::kDraftSourceKind}});
  }
  const Json* draft_id = json_member(&*outcome, "draftId");
  const std::optional<std::string> task_id =
      draft_id && draft_id->is_string() ? std::optional(draft_id->get<std::string>()) : std::nullopt;
  vantor::kestrix::task_control::emit_task_checkpoint(app, task_id, "task.created", "Task draft created", *outcome);
  scheduler::job_runtime::emit_scheduler_snapshot(app, state);

  const Json* created = json_member(&*outcome, "created");
  return Json{{"created", created && created->is_boolean() ? *created : Json(false)},
              {"definition", member_or_null(*outcome, "definition")},
              {"draftId", member_or_null(*outcome, "draftId")},
              {"preview", member_or_null(*outcome, "preview")},
              {"success", true}};
}

}  // namespace vantor::commands::kestrix_task_control
