#include "commands/runtime_collab.h"

namespace vantor::commands::runtime_collab {

Result<Json> guide_create_value(const shell::AppHandle&, AppState&, const Json&) { return fail(team_runtime_unavailable("guide_create")); }

}  // namespace vantor::commands::runtime_collab
