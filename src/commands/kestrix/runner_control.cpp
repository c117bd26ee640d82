#include "commands/kestrix/runner_control.h"

#include "commands/kestrix_task_control/saved_change.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix {

Result<Json> start_kestrix_runner_in_store(AppState& state, const vantor::kestrix::KestrixRunnerConfig& config) {
  return kestrix_task_control::saved_kestrix_store_change(
      state, [&](store::AppStore& store) { return vantor::kestrix::start_kestrix_runner(store, config); });
}

Result<Json> stop_kestrix_runner_in_store(AppState& state) {
  return kestrix_task_control::saved_kestrix_store_change(
      state, [](store::AppStore& store) { return vantor::kestrix::stop_kestrix_runner(store); });
}

Result<Json> apply_kestrix_runner_config_in_store(AppState& state,
                                                  const vantor::kestrix::KestrixRunnerConfig& config) {
  return kestrix_task_control::saved_kestrix_store_change(
      state, [&](store::AppStore& store) { return vantor::kestrix::apply_kestrix_runner_config(store, config); });
}

}  // namespace vantor::commands::kestrix
