#include "commands/kestrix_task_control/cancel.h"

#include "state/app_state.h"

namespace vantor::commands::kestrix_task_control {

// Filled in with the cancellation itself.
Result<Json> handle_task_cancel(const shell::AppHandle&, AppState&, const Json&) {
  return fail("Kestrix task cancellation is not available");
}

}  // namespace vantor::commands::kestrix_task_control
