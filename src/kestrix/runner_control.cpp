#include "kestrix/runner_control.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "runtime_records/kestrix_state.h"
#include "state/app_state.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor::kestrix {

namespace runner_control_impl {

using runtime_records::KestrixStateRecord;

constexpr std::int64_t kFirstMaintenanceDelayMs = 600'000;

struct RunnerStartWire {
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::int64_t> max_automation_per_tick;
  std::optional<bool> heartbeat_enabled;
};

struct RunnerConfigWire {
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::int64_t> max_automation_per_tick;
  std::optional<bool> heartbeat_enabled;
  std::optional<std::int64_t> heartbeat_interval_minutes;
  std::optional<bool> heartbeat_suppress_empty_report;
  std::optional<bool> heartbeat_report_to_main_session;
};

// The interval and the per-tick automation limit, which start and set-config share.
void apply_runner_limits(KestrixStateRecord& kestrix, const KestrixRunnerConfig& config) {
  if (config.interval_minutes) kestrix.interval_minutes = *config.interval_minutes;
  if (config.max_automation_per_tick) kestrix.max_automation_per_tick = *config.max_automation_per_tick;
}

// Adds or replaces one heartbeat member; a heartbeat that is not an object is not
// reshaped into one.
template <class Value>
void set_heartbeat_member(KestrixStateRecord& kestrix, const char* member, const std::optional<Value>& value) {
  if (value && kestrix.heartbeat.is_object()) kestrix.heartbeat[member] = *value;
}

}  // namespace runner_control_impl

}  // namespace vantor::kestrix

namespace vantor {

VANTOR_RECORD(kestrix::runner_control_impl::RunnerStartWire, "KestrixRunnerStartRequest",
    optional("intervalMinutes", &R::interval_minutes).also_accepts("interval-minutes"),
    optional("maxAutomationPerTick", &R::max_automation_per_tick).also_accepts("max-automation-per-tick"),
    optional("heartbeatEnabled", &R::heartbeat_enabled));

VANTOR_RECORD(kestrix::runner_control_impl::RunnerConfigWire, "KestrixRunnerConfigRequest",
    optional("intervalMinutes", &R::interval_minutes).also_accepts("interval-minutes"),
    optional("maxAutomationPerTick", &R::max_automation_per_tick).also_accepts("max-automation-per-tick"),
    optional("heartbeatEnabled", &R::heartbeat_enabled),
    optional("heartbeatIntervalMinutes", &R::heartbeat_interval_minutes),
    optional("heartbeatSuppressEmptyReport", &R::heartbeat_suppress_empty_report),
    optional("heartbeatReportToMainSession", &R::heartbeat_report_to_main_session));

}  // namespace vantor

namespace vantor::kestrix {

using namespace runner_control_impl;

Result<KestrixRunnerConfig> read_kestrix_runner_request(const Json& payload, KestrixRunnerRequestKind kind) {
  KestrixRunnerConfig config;
  if (kind == KestrixRunnerRequestKind::start) {
    auto wire = record_io::read_request<RunnerStartWire>(payload);
    if (!wire) return fail(std::move(wire.error()));
    config.interval_minutes = wire->interval_minutes;
    config.max_automation_per_tick = wire->max_automation_per_tick;
    config.heartbeat_enabled = wire->heartbeat_enabled;
    return config;
  }
  auto wire = record_io::read_request<RunnerConfigWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  config.interval_minutes = wire->interval_minutes;
  config.max_automation_per_tick = wire->max_automation_per_tick;
  config.heartbeat_enabled = wire->heartbeat_enabled;
  config.heartbeat_interval_minutes = wire->heartbeat_interval_minutes;
  config.heartbeat_suppress_empty_report = wire->heartbeat_suppress_empty_report;
  config.heartbeat_report_to_main_session = wire->heartbeat_report_to_main_session;
  return config;
}

Json start_kestrix_runner(store::AppStore& store, const KestrixRunnerConfig& config) {
  KestrixStateRecord& kestrix = store.kestrix_state;
  kestrix.enabled = true;
  kestrix.is_ticking = true;
  kestrix.last_tick_at = now_iso();
  kestrix.next_tick_at = now_iso();  // due at once
  if (!kestrix.next_maintenance_at) {
    kestrix.next_maintenance_at = std::to_string(now_i64() + kFirstMaintenanceDelayMs);
  }
  apply_runner_limits(kestrix, config);
  set_heartbeat_member(kestrix, "enabled", config.heartbeat_enabled);
  return workspace::loaders::kestrix_state_value(kestrix);
}

Json stop_kestrix_runner(store::AppStore& store) {
  store.kestrix_state.enabled = false;
  store.kestrix_state.is_ticking = false;
  return workspace::loaders::kestrix_state_value(store.kestrix_state);
}

Json apply_kestrix_runner_config(store::AppStore& store, const KestrixRunnerConfig& config) {
  KestrixStateRecord& kestrix = store.kestrix_state;
  apply_runner_limits(kestrix, config);
  set_heartbeat_member(kestrix, "enabled", config.heartbeat_enabled);
  set_heartbeat_member(kestrix, "intervalMinutes", config.heartbeat_interval_minutes);
  set_heartbeat_member(kestrix, "suppressEmptyReport", config.heartbeat_suppress_empty_report);
  set_heartbeat_member(kestrix, "reportToMainSession", config.heartbeat_report_to_main_session);
  return workspace::loaders::kestrix_state_value(kestrix);
}

Result<Json> stamp_kestrix_manual_tick_in_store(AppState& state) {
  return persistence::with_store_mut(state, [](store::AppStore& store) {
    store.kestrix_state.last_tick_at = now_iso();
    return workspace::loaders::kestrix_state_value(store.kestrix_state);
  });
}

}  // namespace vantor::kestrix
