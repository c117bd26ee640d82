#pragma once

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::ai_model_manager::connection_checks {

struct ConnectionChecks;

inline constexpr const char* kConnectionChecksPoisoned = "connection check lock is poisoned";

// The endpoints checked since start; empty at start.
inline Guarded<ConnectionChecks>& connection_checks_slot(const AppState& state) {
  return app_slots(state).get<Guarded<ConnectionChecks>>();
}

}  // namespace vantor::ai_model_manager::connection_checks
