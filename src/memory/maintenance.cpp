#include "memory/maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string_view>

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

namespace fs = std::filesystem;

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

// The largest text written over the file in place: one disk sector, which a power cut
// leaves old or new, as a kill does any single write of it.
constexpr std::size_t kLargestTextWrittenInPlace = 512;

// Writes `text` over the file at `path` when that is a regular file of exactly its length
// and no other name (a link elsewhere keeps the old text, as a replacement leaves it). False
// when it is not, or the write did not go through whole: the caller then replaces the file.
bool write_over_same_length(const fs::path& path, std::string_view text) {
  if (text.empty() || text.size() > kLargestTextWrittenInPlace) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool written = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
                 static_cast<std::size_t>(status.st_size) == text.size();
  if (written) {
    ssize_t done = 0;
    do {
      done = ::pwrite(fd, text.data(), text.size(), 0);
    } while (done < 0 && errno == EINTR);
    written = done == static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  return written;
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

void apply_memory_maintenance_status_to_store(AppStore& store, const Json& status) {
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

Json memory_maintenance_mutation_status(const std::optional<Json>& given, AppStore& store,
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
  const fs::path path = *root / kStatusFileName;
  const std::string text = dump_pretty(status);
  // Every exchange writes the status again, mostly only its times changed: a text of the
  // file's length takes the file's place in one write, so no new file is made and renamed
  // over it each time (on a busy file system, finding a free inode for it cost more than
  // the rest of the exchange's saves).
  if (write_over_same_length(path, text)) return {};
  // Otherwise replaced whole through a renamed sibling and handed to the operating
  // system, not waited onto the disk: the status is a schedule and a count that the next
  // change or pass writes again.
  auto writer = platform::AtomicFileWriter::open(path, platform::Durability::flushed, 0666);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(text); !written) return written;
  return writer->commit();
}

}  // namespace vantor::memory::maintenance
