#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Editor commands, applied or planned by the model.
namespace vantor::commands::manuscripts {

// "manuscripts:apply-editor-commands".
Result<Json> apply_editor_commands(const shell::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:generate-editor-commands".
Result<Json> generate_editor_commands(const shell::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::manuscripts
