/*
 * Hands the application state's store and path to the save layer, keeping no state itself.
 */
#include "persistence/store_io.h"

#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "state/app_state.h"

namespace vantor::persistence {

Result<void> persist_store_now(AppState& state) {
  return persist_shared_store(state.store_path, *state.store, kStoreLockPoisoned);
}

// The checks by path run only when no save is pending, as `||` stops at the first true.
bool store_changes_unsaved(const AppState& state) {
  return state.store_save_pending->load() || last_store_save_failed(state.store_path) ||
         store_changes_held_elsewhere(state.store_path);
}

}  // namespace vantor::persistence
