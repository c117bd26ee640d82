#include "commands/runtime_collab.h"

namespace vantor::commands::runtime_collab {

Result<Json> create_task_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("create_task")); }
Result<Json> update_task_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("update_task")); }
Result<Json> list_tasks_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("list_tasks")); }
Result<Json> transition_task_value(const shell::AppHandle&, AppState&, const Json&, std::string_view) { return fail(team_runtime_unavailable("transition_task")); }
Result<Json> retry_task_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("retry_task")); }
Result<Json> pin_task_session_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("pin_task_session")); }

}  // namespace vantor::commands::runtime_collab
