#include "memory/maintenance.h"

#include <nlohmann/json.hpp>

#include "assistant_core/value_text.h"
#include "base/clock.h"
#include "base/payload.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"
#include "workspace/json_util.h"
#include "workspace/workspace.h"

namespace vantor::memory::maintenance {

namespace {

constexpr const char* kSettingsStatusKey = "vantor_memory_maintenance_status_json";
constexpr const char* kStatusFileName = "maintenance-status.json";
constexpr const char* kMaintenanceUnavailable = "Memory maintenance is not available";

// The last status: the file's, else the settings copy, else the status before any run.
Result<Json> current_maintenance_status(AppState& state) {
  auto from_file = memory_maintenance_status_from_workspace(state);
  if (from_file && *from_file) return std::move(**from_file);
  return persistence::with_store(state, [](const AppStore& store) {
    if (auto stored = memory_maintenance_status_from_settings(store.settings)) return std::move(*stored);
    return default_memory_maintenance_status();
  });
}

std::int64_t pending_mutations(const Json& status) {
  auto found = status.find("pendingMutations");
  if (found == status.end() || !found->is_number_integer()) return 0;
  return found->get<std::int64_t>();
}

}  // namespace

Json default_memory_maintenance_status() {
  return Json{{"started", true},
              {"running", false},
              {"lockState", "owner"},
              {"blockedBy", nullptr},
              {"pendingMutations", 0},
              {"lastRunAt", nullptr},
              {"lastScanAt", nullptr},
              {"lastReason", nullptr},
              {"lastSummary", "Vantor memory maintenance has not run yet."},
              {"lastError", nullptr},
              {"nextScheduledAt", nullptr}};
}

std::optional<Json> memory_maintenance_status_from_settings(const Json& settings) {
  auto text = payload_string(settings, kSettingsStatusKey);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

void apply_memory_maintenance_status_to_store(AppStore& store, const Json& status) {
  if (store.settings.is_object()) store.settings.erase(kSettingsStatusKey);
  std::optional<Json> next;
  if (status.is_object() && status.contains("nextScheduledAt")) next = status.at("nextScheduledAt");
  store.kestrix_state.next_maintenance_at = assistant_core::value_to_i64_string(next);
}

Result<std::optional<Json>> memory_maintenance_status_from_workspace(const AppState& state) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  auto value = json_util::read_json_value(*root / kStatusFileName);
  if (!value || !value->is_object()) return std::optional<Json>();
  return std::optional<Json>(std::move(*value));
}

Result<void> write_memory_maintenance_status_for_workspace(const AppState& state, const Json& status) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  return persistence::replace_file_atomically(*root / kStatusFileName, dump_pretty(status));
}

Result<Json> run_memory_maintenance_with_reason(AppState& state, std::string_view reason) {
  auto previous = current_maintenance_status(state);
  if (!previous) return fail(previous.error());
  Json status = previous->is_object() ? std::move(*previous) : default_memory_maintenance_status();
  const std::int64_t now = now_ms();
  const bool skipped = reason == "periodic" && pending_mutations(status) <= 0;
  status["running"] = false;
  status["lastScanAt"] = now;
  status["lastReason"] = std::string(reason);
  if (skipped) {
    status["lastSummary"] = "No pending memory changes; maintenance skipped.";
    status["lastError"] = nullptr;
  } else {
    status["lastError"] = kMaintenanceUnavailable;
  }
  status["nextScheduledAt"] = now + kSkippedMaintenanceDelayMs;

  // Without a workspace folder the store's copy of the due time still moves on.
  (void)write_memory_maintenance_status_for_workspace(state, status);
  auto applied = persistence::with_store_mut(
      state, [&](AppStore& store) { apply_memory_maintenance_status_to_store(store, status); });
  if (!applied) return fail(applied.error());
  if (!skipped) return fail(kMaintenanceUnavailable);
  return status;
}

}  // namespace vantor::memory::maintenance
