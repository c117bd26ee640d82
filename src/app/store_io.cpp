#include "app/store_io.h"

#include "app_state.h"
#include "persistence/store_access.h"
#include "persistence/store_save.h"

namespace vantor::app {

Result<void> persist_store_now(AppState& state) {
  auto copy = persistence::with_store(state, [](const AppStore& store) { return store; });
  if (!copy) return fail(copy.error());
  return persistence::persist_store(state.store_path, *copy);
}

}  // namespace vantor::app
