/*
 * Builds the callbacks through which the settings operations read, change and save the settings
 * held in the store.
 */
#include "persistence/settings_store_access.h"

#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "state/app_state.h"

namespace vantor::persistence {

ai_model_manager::SettingsStoreAccess settings_store_access(AppState& state) {
  ai_model_manager::SettingsStoreAccess access;
  access.store_path = state.store_path;
  access.read_settings = [&state]() -> Result<Json> {
    return with_store(state, [](const store::AppStore& store) { return store.settings; });
  };
  // `change` edits the live settings under the store lock. It has no way to report failure, so
  // once it returns, retention runs and a background save is scheduled even if nothing was
  // altered.
  access.update_settings = [&state](const std::function<void(Json&)>& change) -> Result<Json> {
    return with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
      change(store.settings);
      return store.settings;
    });
  };
  access.persist_store = [&state]() -> Result<void> { return persist_store_now(state); };
  return access;
}

}  // namespace vantor::persistence
