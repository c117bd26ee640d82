#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Duplicating editor clips and replacing their media.
namespace vantor::manuscripts {

// "manuscripts:duplicate-editor-project-clip".
Result<Json> duplicate_editor_project_clip(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:replace-editor-project-clip-asset".
Result<Json> replace_editor_project_clip_asset(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
