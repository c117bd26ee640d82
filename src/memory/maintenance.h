#pragma once

// The long-term memory maintenance status: a free JSON object saying when the next
// maintenance pass is due and what the last one did. Its main copy is the workspace
// file memory/maintenance-status.json; an older copy may sit in the settings, and the
// due time is mirrored into the Kestrix state, where the scheduler looks for it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "memory/store_files.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::memory::maintenance {

// The status before any maintenance ran: started, not running, lock "owner", nothing
// pending, nothing scheduled.
Json default_memory_maintenance_status();

// The status kept as JSON text under the settings key
// "vantor_memory_maintenance_status_json"; nothing when the key is missing or blank or
// its text is not a JSON object.
std::optional<Json> memory_maintenance_status_from_settings(const Json& settings);

// Removes the settings copy (when the settings are an object) and sets the Kestrix
// state's nextMaintenanceAt from the status's "nextScheduledAt" (absent unless that is
// a signed 64-bit integer or a text). The caller holds the store lock.
void apply_memory_maintenance_status_to_store(AppStore& store, const Json& status);

// The status file's object; nothing when the file is missing, unreadable or holds no
// JSON object. Fails only when the memory folder cannot be found.
Result<std::optional<Json>> memory_maintenance_status_from_workspace(const AppState& state);

// Replaces the status file as a whole (a temporary sibling renamed over it), so a
// reader never sees half of one write and half of another.
Result<void> write_memory_maintenance_status_for_workspace(const AppState& state, const Json& status);

// How far a skipped periodic pass moves the next maintenance: 90 minutes.
inline constexpr std::int64_t kSkippedMaintenanceDelayMs = 5'400'000;

// One maintenance pass for `reason`. The status it ends with is written to the status
// file (when there is a workspace) and its "nextScheduledAt" copied into the Kestrix
// state's nextMaintenanceAt, which closes the scheduler's maintenance gate until then.
// A "periodic" pass with no pending memory changes is recorded as skipped and answers
// the new status. Any other pass needs the memory consolidation, which this build does
// not have: it is recorded with that error, pushed back by the same delay (so the
// scheduler does not retry it every tick) and answers
// "Memory maintenance is not available".
Result<Json> run_memory_maintenance_with_reason(AppState& state, std::string_view reason);

}  // namespace vantor::memory::maintenance
