#pragma once

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// Generates the requested covers through the configured image provider (or placeholder
// cards where the request allows them) and answers {"assets": [...], "success": true}.
Result<Json> generate_covers(const shell::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::library
