#pragma once

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// The shell command `kestrix_runner_status`: the workspace's Kestrix files are loaded
// into the store first, so the view shows what the runner state file says.
Result<Json> kestrix_runner_status(AppState& state);

}  // namespace vantor::commands::kestrix
