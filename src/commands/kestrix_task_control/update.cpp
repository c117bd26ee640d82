#include "commands/kestrix_task_control/update.h"

#include "state/app_state.h"

namespace vantor::commands::kestrix_task_control {

// Filled in with the update itself.
Result<Json> handle_task_update(const shell::AppHandle&, AppState&, const Json&, ChannelCaller) {
  return fail("Kestrix task update is not available");
}

Result<scheduler::task_policy::TaskIntentSchema> intent_from_definition(
    const AppStore&, const runtime::types::KestrixJobDefinitionRecord&) {
  return fail("Kestrix task update is not available");
}

Result<void> apply_intent_update(AppStore&, const runtime::types::KestrixJobDefinitionRecord&,
                                 const scheduler::task_policy::TaskIntentSchema&,
                                 const scheduler::task_policy::TaskPreviewResult&, std::string_view) {
  return fail("Kestrix task update is not available");
}

}  // namespace vantor::commands::kestrix_task_control
