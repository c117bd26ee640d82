#include "commands/kestrix_task_control/preview.h"

#include <nlohmann/json.hpp>

#include "commands/kestrix_task_control/caller_trust.h"
#include "commands/kestrix_task_control/intent_request.h"
#include "kestrix/frame.h"
#include "persistence/store_access.h"
#include "scheduler/task_preview.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix_task_control {

namespace policy = scheduler::task_policy;

Result<Json> handle_task_preview(const state::AppHandle& app, AppState& state, const Json& payload,
                                 ChannelCaller caller) {
  return handle_task_preview(app, state, payload, caller, vantor::kestrix::task_control::policy_now_ms());
}

Result<Json> handle_task_preview(const state::AppHandle& app, AppState& state, const Json& payload,
                                 ChannelCaller caller, std::int64_t now_ms) {
  auto request = read_task_intent_request(payload, false);
  if (!request) return fail(std::move(request.error()));
  const auto* intent = &request->intent;

  auto preview = persistence::with_store(state, [&](const store::AppStore& store) {
    return policy::preview_task_intent(store, *intent, now_ms, creator_trust(caller));
  });
  if (!preview) return fail(preview.error());

  const std::string decision_text(policy::policy_decision_text(preview->policy_decision));
  vantor::kestrix::task_control::emit_task_checkpoint(app, std::nullopt, "task.previewed", "Task preview evaluated",
                                                      Json{{"name", intent->name},
                                                           {"ownerScope", intent->owner_scope},
                                                           {"actionType", intent->action_type},
                                                           {"decision", preview->decision},
                                                           {"previewRunAt", preview->preview_run_at},
                                                           {"policyDecision", decision_text}});

  Json conflicts = Json::array();
  for (const auto& conflict : preview->conflict_tasks) conflicts.push_back(policy::to_value_json(conflict));
  return Json{{"conflictTasks", std::move(conflicts)},
              {"decision", preview->decision},
              {"definitionFingerprint", preview->definition_fingerprint},
              {"normalized", policy::to_value_json(preview->normalized)},
              {"policyDecision", decision_text},
              {"policySignature", preview->policy_signature},
              {"policyWarnings", preview->policy_warnings},
              {"previewRunAt", preview->preview_run_at},
              {"previewToken", preview->preview_token},
              {"rejectionReasons", preview->rejection_reasons},
              // Every task created through task-create starts as a draft to confirm.
              {"requiresConfirmation", true},
              {"success", true}};
}

}  // namespace vantor::commands::kestrix_task_control
