#pragma once

// The model-driven maintenance pass (`run_memory_maintenance_with_reason`, declared
// with the status in memory/maintenance.h): what it asks the model and how far each
// outcome moves the next pass.

#include <cstdint>
#include <string>
#include <string_view>

#include "memory/maintenance_snapshot.h"

namespace vantor::memory::maintenance {

inline constexpr std::string_view kMaintenanceTemplatePath = "runtime/memory/maintenance_manager.txt";
inline constexpr std::string_view kMaintenanceSystemText =
    "You are the background long-term memory maintenance manager for Vantor. Output strict JSON only.";
// The user text when no prompt library holds the template: it shows no memories.
inline constexpr std::string_view kMaintenanceFallbackTemplate =
    "You are a memory maintenance manager. Output strict JSON only.";

// Delays until the next pass after a finished one.
inline constexpr std::int64_t kQueryAfterMaintenanceDelayMs = 300'000;
inline constexpr std::int64_t kPeriodicMaintenanceDelayMs = 1'800'000;
inline constexpr std::int64_t kOtherMaintenanceDelayMs = 1'200'000;
// After a failed "periodic" pass the scheduler's due time moves this far ahead, so a
// model that keeps failing is not asked again on every scheduler tick.
inline constexpr std::int64_t kFailedPeriodicMaintenanceBackoffMs = 600'000;

// The user text of a pass: the library template (else the built-in line) with its
// eleven placeholders filled from the snapshot, the trigger reason and the pending
// change count.
std::string maintenance_prompt_user_text(const MemoryMaintenancePromptSnapshot& snapshot, std::string_view reason,
                                         std::int64_t pending_count);

}  // namespace vantor::memory::maintenance
