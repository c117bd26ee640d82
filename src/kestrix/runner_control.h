#pragma once

// The store side of switching the Kestrix runner on and off, configuring it and
// stamping a run made by hand. Each step answers the runner-state view as it stands
// after its own change. Switching and configuring change the store the caller holds
// under the lock and are saved by the caller; the stamp is one hold of the store lock
// of its own. The loops themselves are started and
// stopped by the caller (kestrix/runtime.h), never under the store lock.

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
struct AppStore;
}  // namespace vantor

namespace vantor::kestrix {

// Enabled and ticking, the last and next tick stamped now, the first maintenance set
// ten minutes ahead unless one is already planned, and from an object payload the
// "intervalMinutes" and "maxAutomationPerTick" integers and the "heartbeatEnabled" flag.
Json start_kestrix_runner(AppStore& store, const Json& payload);

// Neither enabled nor ticking.
Json stop_kestrix_runner(AppStore& store);

// From an object payload: "intervalMinutes", "maxAutomationPerTick", and the heartbeat
// settings "heartbeatEnabled", "heartbeatIntervalMinutes", "heartbeatSuppressEmptyReport",
// "heartbeatReportToMainSession" (only while the heartbeat is an object). Members of the
// wrong type are skipped; enabled and ticking are left as they are.
Json apply_kestrix_runner_config(AppStore& store, const Json& payload);

// After a run started by hand: the last tick is now.
Result<Json> stamp_kestrix_manual_tick_in_store(AppState& state);

}  // namespace vantor::kestrix
