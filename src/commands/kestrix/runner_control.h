#pragma once

// Switching the Kestrix runner on and off and configuring it as saved changes: each is
// one hold of the store lock, answered once the store holding it is on disk, and put
// back when that save fails.

#include "base/json.h"
#include "base/result.h"
#include "kestrix/runner_control.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// `start_kestrix_runner` saved.
Result<Json> start_kestrix_runner_in_store(AppState& state, const vantor::kestrix::KestrixRunnerConfig& config);

// `stop_kestrix_runner` saved.
Result<Json> stop_kestrix_runner_in_store(AppState& state);

// `apply_kestrix_runner_config` saved.
Result<Json> apply_kestrix_runner_config_in_store(AppState& state,
                                                  const vantor::kestrix::KestrixRunnerConfig& config);

}  // namespace vantor::commands::kestrix
