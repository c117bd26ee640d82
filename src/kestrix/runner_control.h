#pragma once

// The store side of switching the Kestrix runner on and off, configuring it and
// stamping a run made by hand. Each step is one hold of the store lock and answers the
// runner-state view as it stands after its own change. The loops themselves are started
// and stopped by the caller (commands/kestrix/runtime.h), never under the store lock.

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// Enabled and ticking, the last and next tick stamped now, the first maintenance set
// ten minutes ahead unless one is already planned, and from an object payload the
// "intervalMinutes" and "maxAutomationPerTick" integers and the "heartbeatEnabled" flag.
Result<Json> start_kestrix_runner_in_store(AppState& state, const Json& payload);

// Neither enabled nor ticking.
Result<Json> stop_kestrix_runner_in_store(AppState& state);

// From an object payload: "intervalMinutes", "maxAutomationPerTick", and the heartbeat
// settings "heartbeatEnabled", "heartbeatIntervalMinutes", "heartbeatSuppressEmptyReport",
// "heartbeatReportToMainSession" (only while the heartbeat is an object). Members of the
// wrong type are skipped; enabled and ticking are left as they are.
Result<Json> apply_kestrix_runner_config_in_store(AppState& state, const Json& payload);

// After a run started by hand: the last tick is now.
Result<Json> stamp_kestrix_manual_tick_in_store(AppState& state);

}  // namespace vantor::commands::kestrix
