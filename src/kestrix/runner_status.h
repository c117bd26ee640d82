#pragma once

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

// The shell command `kestrix_runner_status`: the workspace's Kestrix files are loaded
// into the store first, so the view shows what the runner state file says; when they
// cannot be loaded the view shows the store as it is.
Result<Json> kestrix_runner_status(AppState& state);

}  // namespace vantor::kestrix
