#pragma once

#include "base/guarded.h"
#include "state/app_slots.h"

namespace vantor::diagnostics {

struct DiagnosticsState;

// The recent runtime metric windows of the diagnostics summary, empty at start.
inline Guarded<DiagnosticsState>& metrics_slot(const AppState& state) {
  return app_slots(state).get<Guarded<DiagnosticsState>>();
}

}  // namespace vantor::diagnostics
