#include "workspace/loaders/memory.h"

#include <nlohmann/json.hpp>

#include "persistence/workspace_lists.h"
#include "record_io/codec.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace_loaders {

namespace {

// A damaged file gives the entries that stand whole before the damage, and is told.
template <class Record>
std::vector<Record> readable_entries(const std::filesystem::path& file, std::string_view key) {
  return persistence::read_workspace_records<Record>(file, key);
}

}  // namespace

std::vector<UserMemoryRecord> load_memories_from_fs(const std::filesystem::path& memory_folder) {
  return readable_entries<UserMemoryRecord>(memory_folder / "catalog.json", "memories");
}

std::vector<MemoryHistoryRecord> load_memory_history_from_fs(const std::filesystem::path& memory_folder) {
  return readable_entries<MemoryHistoryRecord>(memory_folder / "history.json", "items");
}

}  // namespace vantor::workspace_loaders
