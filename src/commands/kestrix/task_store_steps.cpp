#include "commands/kestrix/task_store_steps.h"

#include "commands/kestrix_task_control/saved_change.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix {

Result<Json> finish_kestrix_task_add_in_store(AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                              std::string_view task_id, bool enabled) {
  return kestrix_task_control::saved_kestrix_store_change(state, [&](store::AppStore& store) -> Result<Json> {
    return vantor::kestrix::finish_kestrix_task_add(store, kind, task_id, enabled);
  });
}

Result<Json> set_kestrix_task_enabled_in_store(AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                               std::string_view task_id, bool enabled) {
  return kestrix_task_control::saved_kestrix_store_change(
      state, [&](store::AppStore& store) { return vantor::kestrix::set_kestrix_task_enabled(store, kind, task_id, enabled); });
}

Result<Json> remove_kestrix_task_in_store(AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                          std::string_view task_id) {
  return kestrix_task_control::saved_kestrix_store_change(
      state, [&](store::AppStore& store) { return vantor::kestrix::remove_kestrix_task(store, kind, task_id); });
}

}  // namespace vantor::commands::kestrix
