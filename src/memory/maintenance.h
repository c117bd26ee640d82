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
void apply_memory_maintenance_status_to_store(vantor::store::AppStore& store, const Json& status);

// The status file's object; nothing when the file is missing, unreadable or holds no
// JSON object. Fails only when the memory folder cannot be found.
Result<std::optional<Json>> memory_maintenance_status_from_workspace(const AppState& state);

// Replaces the status file as a whole (a temporary sibling renamed over it), so a
// reader never sees half of one write and half of another.
Result<void> write_memory_maintenance_status_for_workspace(const AppState& state, const Json& status);

// The status after one more added memory, `reason` as its lastReason: the previous
// status (the given one, else the settings copy, else the default) with
// pendingMutations raised by one (restarted at 1 when it is not a signed 64-bit
// integer) and the next pass due in 15 minutes once 5 or more changes wait, else in
// 90 minutes. lockState, blockedBy, lastRunAt, lastScanAt, lastSummary and lastError
// are carried over. The status is applied to the store (the caller holds its lock);
// writing the status file is the caller's step.
Json memory_maintenance_mutation_status(const std::optional<Json>& previous, vantor::store::AppStore& store,
                                        std::string_view reason);

// The pending change count of a status: its pendingMutations when that is an integer
// that fits a signed 64-bit value (negative ones too); absent otherwise.
std::optional<std::int64_t> memory_maintenance_pending_count(const Json& status);

// A stored time text as a signed 64-bit number: blanks around it allowed, an optional
// "+" or "-", then digits only. 0 for anything else (an empty text, a fraction, an
// RFC 3339 date, a value beyond 64 bits), so unreadable times sort first.
std::int64_t parse_timestamp(std::string_view text);

// How far a skipped periodic pass moves the next maintenance: 90 minutes.
inline constexpr std::int64_t kSkippedMaintenanceDelayMs = 5'400'000;
// How soon maintenance is due once five or more added memories are waiting: 15 minutes.
inline constexpr std::int64_t kMutationBurstMaintenanceDelayMs = 900'000;

// One model-driven maintenance pass, started for `reason` ("periodic" from the
// scheduler, "manual" from the channel, "mutation" after many changes). A "periodic"
// pass with nothing pending and no memories or history is skipped without asking the
// model: it records the skip, moves the next pass 90 minutes out and answers
// {success, skipped, reason, status}. Otherwise the model is shown every memory, the
// history and the latest conversations, its actions are applied to the store, and the
// new status (also written to the status file and mirrored into the Kestrix state),
// the memory files and the index follow; the answer is that status. A failure (store
// lock, no memory folder, the model call) writes nothing and is the error, except that
// a failed "periodic" pass pushes the scheduler's due time out by a back-off.
Result<Json> run_memory_maintenance_with_reason(AppState& state, std::string_view reason);

}  // namespace vantor::memory::maintenance
