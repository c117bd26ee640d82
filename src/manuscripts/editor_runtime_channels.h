#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The in-memory editor state of a package.
namespace vantor::manuscripts {

// "manuscripts:get-editor-runtime-state".
Result<Json> get_editor_runtime_state(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-editor-runtime-state".
Result<Json> update_editor_runtime_state(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
