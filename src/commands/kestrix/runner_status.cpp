#include "commands/kestrix/runner_status.h"

#include "workspace/loaders/kestrix_state_view.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::commands::kestrix {

Result<Json> kestrix_runner_status(AppState& state) {
  if (auto hydrated = persistence::ensure_store_hydrated_for_kestrix(state); !hydrated) {
    return fail(hydrated.error());
  }
  return read_kestrix_state_value(state);
}

}  // namespace vantor::commands::kestrix
