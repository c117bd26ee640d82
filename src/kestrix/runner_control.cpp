#include "kestrix/runner_control.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/store_access.h"
#include "runtime/types/kestrix_state.h"
#include "state/app_state.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor::kestrix {

namespace runner_control_impl {

using runtime::types::KestrixStateRecord;

constexpr std::int64_t kFirstMaintenanceDelayMs = 600'000;

// A JSON integer that fits a signed 64-bit value; fractions (5.0 included), larger
// numbers and other kinds are not settings.
std::optional<std::int64_t> payload_int64(const Json& payload, std::string_view key) {
  auto found = payload.find(key);
  if (found == payload.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return found->get<std::int64_t>();
}

std::optional<bool> payload_flag(const Json& payload, std::string_view key) {
  auto found = payload.find(key);
  if (found == payload.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// The interval and the per-tick automation limit, which start and set-config share.
void apply_runner_limits(KestrixStateRecord& kestrix, const Json& payload) {
  if (auto minutes = payload_int64(payload, "intervalMinutes")) kestrix.interval_minutes = *minutes;
  if (auto limit = payload_int64(payload, "maxAutomationPerTick")) kestrix.max_automation_per_tick = *limit;
}

// Adds or replaces one heartbeat member; a heartbeat that is not an object is not
// reshaped into one.
template <class Value>
void set_heartbeat_member(KestrixStateRecord& kestrix, const char* member, const std::optional<Value>& value) {
  if (value && kestrix.heartbeat.is_object()) kestrix.heartbeat[member] = *value;
}

}  // namespace runner_control_impl

using namespace runner_control_impl;

Json start_kestrix_runner(AppStore& store, const Json& payload) {
  KestrixStateRecord& kestrix = store.kestrix_state;
  kestrix.enabled = true;
  kestrix.is_ticking = true;
  kestrix.last_tick_at = now_iso();
  kestrix.next_tick_at = now_iso();  // due at once
  if (!kestrix.next_maintenance_at) {
    kestrix.next_maintenance_at = std::to_string(now_i64() + kFirstMaintenanceDelayMs);
  }
  if (payload.is_object()) {
    apply_runner_limits(kestrix, payload);
    set_heartbeat_member(kestrix, "enabled", payload_flag(payload, "heartbeatEnabled"));
  }
  return kestrix_state_value(kestrix);
}

Json stop_kestrix_runner(AppStore& store) {
  store.kestrix_state.enabled = false;
  store.kestrix_state.is_ticking = false;
  return kestrix_state_value(store.kestrix_state);
}

Json apply_kestrix_runner_config(AppStore& store, const Json& payload) {
  KestrixStateRecord& kestrix = store.kestrix_state;
  if (payload.is_object()) {
    apply_runner_limits(kestrix, payload);
    set_heartbeat_member(kestrix, "enabled", payload_flag(payload, "heartbeatEnabled"));
    set_heartbeat_member(kestrix, "intervalMinutes", payload_int64(payload, "heartbeatIntervalMinutes"));
    set_heartbeat_member(kestrix, "suppressEmptyReport", payload_flag(payload, "heartbeatSuppressEmptyReport"));
    set_heartbeat_member(kestrix, "reportToMainSession", payload_flag(payload, "heartbeatReportToMainSession"));
  }
  return kestrix_state_value(kestrix);
}

Result<Json> stamp_kestrix_manual_tick_in_store(AppState& state) {
  return persistence::with_store_mut(state, [](AppStore& store) {
    store.kestrix_state.last_tick_at = now_iso();
    return kestrix_state_value(store.kestrix_state);
  });
}

}  // namespace vantor::kestrix
