#include <iostream>

#include <nlohmann/json.hpp>

#include "agent/persistence.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "memory/maintenance.h"
#include "persistence/store_access.h"
#include "persistence/store_access_touching.h"
#include "persistence/store_save.h"

namespace vantor::agent::persistence {

namespace {

// A short answer postpones maintenance by 20 minutes, a long one only by 5.
constexpr std::int64_t kShortResponseDelayMs = 1'200'000;
constexpr std::int64_t kLongResponseDelayMs = 300'000;
constexpr std::size_t kShortResponseMaxChars = 1200;

Json kept_or(const Json& previous, const char* key, Json fallback) {
  if (previous.is_object()) {
    auto found = previous.find(key);
    if (found != previous.end()) return *found;
  }
  return fallback;
}

}  // namespace

Json maintenance_status_store_read(const store::AppStore& store, std::optional<Json> status) {
  if (status) return std::move(*status);
  if (auto stored = memory::maintenance::memory_maintenance_status_from_settings(store.settings)) {
    return std::move(*stored);
  }
  return memory::maintenance::default_memory_maintenance_status();
}

Result<Json> maintenance_status_store_read(const AppState& state, std::optional<Json> status) {
  return vantor::persistence::with_store(state, [&](const store::AppStore& store) {
    return maintenance_status_store_read(store, std::move(status));
  });
}

Result<void> maintenance_status_store_update(AppState& state, const Json& status) {
  // The status lives in the settings and the Kestrix state: no session changes.
  return vantor::persistence::with_store_mut_touching(state, {}, [&](store::AppStore& store) {
    memory::maintenance::apply_memory_maintenance_status_to_store(store, status);
  });
}

Result<void> update_post_exchange_maintenance(AppState& state, std::string_view response) {
  const std::int64_t now = now_ms();
  const std::int64_t delay =
      char_count(response) <= kShortResponseMaxChars ? kShortResponseDelayMs : kLongResponseDelayMs;
  auto from_file = memory::maintenance::memory_maintenance_status_from_workspace(state);
  if (!from_file) return fail(from_file.error());
  auto previous = maintenance_status_store_read(state, std::move(*from_file));
  if (!previous) return fail(previous.error());

  Json status{{"started", true},
              {"running", false},
              {"lockState", kept_or(*previous, "lockState", "owner")},
              {"blockedBy", kept_or(*previous, "blockedBy", nullptr)},
              {"pendingMutations", kept_or(*previous, "pendingMutations", 0)},
              {"lastRunAt", kept_or(*previous, "lastRunAt", nullptr)},
              {"lastScanAt", now},
              {"lastReason", "query-after"},
              {"lastSummary", kept_or(*previous, "lastSummary", "Memory maintenance has not run yet.")},
              {"lastError", kept_or(*previous, "lastError", nullptr)},
              {"nextScheduledAt", now + delay}};
  if (auto written = memory::maintenance::write_memory_maintenance_status_for_workspace(state, status);
      !written) {
    return written;
  }
  auto updated = maintenance_status_store_update(state, status);
  if (!updated) return updated;
  // The store file holds the schedule: saved here, off any answer's path, instead of by
  // the save of the next round's question, which the model's request waits for, or by the
  // background save, which a steady conversation puts off. A schedule need not reach the
  // disk before anything is answered, so the session files the save finds written are
  // left to the next save that syncs; a failed save is the background save's to repeat.
  if (auto saved = vantor::persistence::persist_shared_store(state.store_path, *state.store,
                                                             vantor::persistence::kStoreLockPoisoned,
                                                             vantor::persistence::SaveSync::with_next_save);
      !saved) {
    std::cerr << "[memory maintenance] status save failed: " << saved.error() << '\n';
  }
  return {};
}

}  // namespace vantor::agent::persistence
