#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

// The dotted team tool actions through which an agent acts on its team. Each action
// checks the few keys it reads itself, runs one collaboration store operation on the
// store the caller holds locked for writing, and answers the affected record or list as a
// JSON value. Nothing here saves the store or emits events.
namespace vantor::subagents::team_tools {

// Runs the action named exactly `action` with `payload`. Store operation errors come back
// unchanged; an unknown action fails with "unsupported team tool action: <action>".
Result<Json> execute_team_tool(AppStore& store, std::string_view action, const Json& payload);

}  // namespace vantor::subagents::team_tools
