#pragma once

// Adding a memory and changing one: the record and history entry each builds, and the
// patch rules of a change. Both steps run inside the store's write accessor; the caller
// writes the memory files, the maintenance status and the index after the lock is gone.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/app_store.h"

namespace vantor::memory {

// "<kind>-<now_ms>"; when `taken` already holds that text, "-1", "-2", ... is appended
// until it does not. Two records made within one millisecond (an import adding a batch,
// a maintenance pass creating several) would otherwise share an id, and a later update
// or archive would reach the wrong one.
std::string unique_memory_id(std::string_view kind, std::int64_t now_ms,
                             const std::function<bool(std::string_view)>& taken);

// A new id "memory-<ms>[-N]" that no memory of the store carries.
std::string new_memory_record_id(const AppStore& store);

// A new id "memory-history-<ms>[-N]" that no history entry of the store carries.
std::string new_memory_history_id(const AppStore& store);

}  // namespace vantor::memory
