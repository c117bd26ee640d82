#pragma once

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor::workspace::loaders {

// The "memories" list of "catalog.json" in the memory folder, read with the record's
// own reader (camelCase keys only); entries it refuses are dropped, file order kept.
std::vector<store::UserMemoryRecord> load_memories_from_fs(const std::filesystem::path& memory_folder);

// The "items" list of "history.json" in the memory folder, the same way.
std::vector<store::MemoryHistoryRecord> load_memory_history_from_fs(const std::filesystem::path& memory_folder);

}  // namespace vantor::workspace::loaders
