#include "kestrix/runner_status.h"

#include "workspace/loaders/kestrix_state_view.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::kestrix {

Result<Json> kestrix_runner_status(AppState& state) {
  // A workspace that cannot be read leaves the store as it was; the view of what the
  // store holds is still the right answer.
  (void)workspace::loaders::ensure_store_hydrated_for_kestrix(state);
  return workspace::loaders::read_kestrix_runner_status(state);
}

}  // namespace vantor::kestrix
