#include "memory/maintenance.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "assistant_core/value_text.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "helpers/json_files.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"
#include "workspace/json_util.h"

namespace vantor::memory::maintenance {

namespace {

constexpr const char* kSettingsStatusKey = "vantor_memory_maintenance_status_json";
constexpr const char* kStatusFileName = "maintenance-status.json";

constexpr const char* kDefaultSummary = "Vantor memory maintenance has not run yet.";
// Once this many changes wait, the next pass comes sooner.
constexpr std::int64_t kManyPendingMutations = 5;

Json carried_over(const Json& previous, const char* key, Json fallback) {
  if (previous.is_object()) {
    if (auto found = previous.find(key); found != previous.end()) return *found;
  }
  return fallback;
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
              {"lastSummary", kDefaultSummary},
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

void apply_memory_maintenance_status_to_store(vantor::store::AppStore& store, const Json& status) {
  if (store.settings.is_object()) store.settings.erase(kSettingsStatusKey);
  std::optional<Json> next;
  if (status.is_object() && status.contains("nextScheduledAt")) next = status.at("nextScheduledAt");
  store.kestrix_state.next_maintenance_at = assistant_core::value_to_i64_string(next);
}

std::optional<std::int64_t> memory_maintenance_pending_count(const Json& status) {
  if (!status.is_object()) return std::nullopt;
  auto found = status.find("pendingMutations");
  if (found == status.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

Json memory_maintenance_mutation_status(const std::optional<Json>& given, vantor::store::AppStore& store,
                                        std::string_view reason) {
  std::optional<Json> previous = given;
  if (!previous) previous = memory_maintenance_status_from_settings(store.settings);
  if (!previous) previous = default_memory_maintenance_status();
  const auto stored = memory_maintenance_pending_count(*previous);
  // A count that cannot grow any further restarts rather than wrapping round.
  const std::int64_t count =
      stored && *stored < std::numeric_limits<std::int64_t>::max() ? *stored + 1 : 1;
  const std::int64_t delay = count >= kManyPendingMutations ? kMutationBurstMaintenanceDelayMs : kSkippedMaintenanceDelayMs;
  Json status{{"started", true},
              {"running", false},
              {"lockState", carried_over(*previous, "lockState", "owner")},
              {"blockedBy", carried_over(*previous, "blockedBy", nullptr)},
              {"pendingMutations", count},
              {"lastRunAt", carried_over(*previous, "lastRunAt", nullptr)},
              {"lastScanAt", carried_over(*previous, "lastScanAt", nullptr)},
              {"lastReason", std::string(reason)},
              {"lastSummary", carried_over(*previous, "lastSummary", kDefaultSummary)},
              {"lastError", carried_over(*previous, "lastError", nullptr)},
              {"nextScheduledAt", now_ms() + delay}};
  apply_memory_maintenance_status_to_store(store, status);
  return status;
}

std::int64_t parse_timestamp(std::string_view text) {
  std::string_view digits = trim_text(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  // Accumulated as a negative number so the most negative value still fits.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<std::int64_t>::min()) return 0;
  return -value;
}

Result<std::optional<Json>> memory_maintenance_status_from_workspace(const AppState& state) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  auto value = workspace::read_json_value(*root / kStatusFileName);
  if (!value || !value->is_object()) return std::optional<Json>();
  return std::optional<Json>(std::move(*value));
}

Result<void> write_memory_maintenance_status_for_workspace(const AppState& state, const Json& status) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  // Replaced whole through a renamed sibling and handed to the operating system, not
  // waited onto the disk: the status is a schedule and a count that the next change or
  // pass writes again.
  auto writer = platform::AtomicFileWriter::open(*root / kStatusFileName, platform::Durability::flushed, 0666);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(dump_pretty(status)); !written) return written;
  return writer->commit();
}

}  // namespace vantor::memory::maintenance
