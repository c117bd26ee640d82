#include "persistence/store_io.h"

#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "state/app_state.h"

namespace vantor::persistence {

Result<void> persist_store_now(AppState& state) {
  auto copy = with_store(state, [](const AppStore& store) { return store; });
  if (!copy) return fail(copy.error());
  return persist_store(state.store_path, *copy);
}

}  // namespace vantor::persistence
