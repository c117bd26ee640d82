#include "workspace/loaders/memory.h"

#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace_loaders {

namespace {

template <class Record>
std::vector<Record> readable_entries(const std::filesystem::path& file, std::string_view key) {
  std::vector<Record> records;
  for (const Json& entry : list_in_file(file, key)) {
    if (auto record = record_io::from_value<Record>(entry)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

std::vector<UserMemoryRecord> load_memories_from_fs(const std::filesystem::path& memory_folder) {
  return readable_entries<UserMemoryRecord>(memory_folder / "catalog.json", "memories");
}

std::vector<MemoryHistoryRecord> load_memory_history_from_fs(const std::filesystem::path& memory_folder) {
  return readable_entries<MemoryHistoryRecord>(memory_folder / "history.json", "items");
}

}  // namespace vantor::workspace_loaders
