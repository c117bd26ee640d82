#pragma once

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::auth {

struct AuthRuntimeState;

// The cloud account's sign-in state (status, generation, session, cached cloud data).
inline Guarded<AuthRuntimeState>& runtime_slot(const AppState& state) {
  return app_slots(state).get<Guarded<AuthRuntimeState>>();
}

}  // namespace vantor::auth
