#include "memory/maintenance.h"

#include <nlohmann/json.hpp>

#include "assistant_core/value_text.h"
#include "base/payload.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"
#include "workspace/json_util.h"
#include "workspace/workspace.h"

namespace vantor::memory::store {

Result<std::filesystem::path> memory_root(const AppState& state) {
  auto workspace = vantor::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  std::filesystem::path root = *workspace / "memory";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(error.message());
  return root;
}

}  // namespace vantor::memory::store

namespace vantor::memory::maintenance {

namespace {

constexpr const char* kSettingsStatusKey = "vantor_memory_maintenance_status_json";
constexpr const char* kStatusFileName = "maintenance-status.json";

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

}  // namespace vantor::memory::maintenance
