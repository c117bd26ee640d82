#include "commands/kestrix/task_drafts.h"

namespace vantor::commands::kestrix {

Result<Json> handle_task_confirm(const shell::AppHandle&, AppState&, const Json&) {
  return fail("Kestrix task drafts are not available");
}

}  // namespace vantor::commands::kestrix
