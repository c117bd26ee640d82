#pragma once

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::migration {

struct StartupMigrationStatus;

// The one-time migration's status: the start-up probe's result, then the run's steps.
inline Guarded<StartupMigrationStatus>& status_slot(const AppState& state) {
  return app_slots(state).get<Guarded<StartupMigrationStatus>>();
}

}  // namespace vantor::migration
