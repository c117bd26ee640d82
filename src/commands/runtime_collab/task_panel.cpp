#include "commands/runtime_collab.h"

namespace vantor::commands::runtime_collab {

Result<Json> task_panel_list_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("task_panel_list")); }

}  // namespace vantor::commands::runtime_collab
