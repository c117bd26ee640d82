#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Motion items planned by the model.
namespace vantor::manuscripts {

// "manuscripts:generate-motion-items".
Result<Json> generate_motion_items(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
