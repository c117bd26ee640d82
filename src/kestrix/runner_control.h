#pragma once

// The store side of switching the Kestrix runner on and off, configuring it and
// stamping a run made by hand. Each step answers the runner-state view as it stands
// after its own change. Switching and configuring change the store the caller holds
// under the lock and are saved by the caller; the stamp is one hold of the store lock
// of its own. The loops themselves are started and
// stopped by the caller (kestrix/runtime.h), never under the store lock.

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

// The settings a start or a configuration names; what it leaves out stays as it is.
struct KestrixRunnerConfig {
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::int64_t> max_automation_per_tick;
  std::optional<bool> heartbeat_enabled;
  // Only a configuration names these.
  std::optional<std::int64_t> heartbeat_interval_minutes;
  std::optional<bool> heartbeat_suppress_empty_report;
  std::optional<bool> heartbeat_report_to_main_session;
};

// The requests of "kestrix:runner-start" ("intervalMinutes", "maxAutomationPerTick",
// "heartbeatEnabled") and "kestrix:runner-set-config" (those and "heartbeatIntervalMinutes",
// "heartbeatSuppressEmptyReport", "heartbeatReportToMainSession"), read once: the counts
// are whole numbers, the switches JSON booleans; null counts as absent and a null payload
// as an empty one. Any other key, or a value of the wrong kind, is refused naming the
// field. The model's app CLI may spell the start's counts as its options
// ("interval-minutes", "max-automation-per-tick").
enum class KestrixRunnerRequestKind { start, set_config };
Result<KestrixRunnerConfig> read_kestrix_runner_request(const Json& payload, KestrixRunnerRequestKind kind);

// Enabled and ticking, the last and next tick stamped now, the first maintenance set
// ten minutes ahead unless one is already planned, and the interval, the automation
// limit and the heartbeat switch the start names.
Json start_kestrix_runner(store::AppStore& store, const KestrixRunnerConfig& config);

// Neither enabled nor ticking.
Json stop_kestrix_runner(store::AppStore& store);

// The named interval and automation limit, and the named heartbeat settings (only while
// the heartbeat is an object); enabled and ticking are left as they are.
Json apply_kestrix_runner_config(store::AppStore& store, const KestrixRunnerConfig& config);

// After a run started by hand: the last tick is now.
Result<Json> stamp_kestrix_manual_tick_in_store(AppState& state);

}  // namespace vantor::kestrix
