#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "record_io/codec.h"
#include "store/app_store.h"

namespace vantor::memory {

// Writes at `state_file` a store of `count` memories, each with its "create" history
// entry, as a program that has been in use for a while leaves it; each memory's text ends
// with `about`. A few stay newer than anything added now, so MEMORY.md keeps them first.
inline void write_seeded_memory_store(const std::filesystem::path& state_file, const std::filesystem::path& workspace,
                                      int count, const std::string& about) {
  vantor::store::AppStore store{};
  store.settings = Json{{"workspace_dir", workspace.string()}};
  store.active_space_id = "default";
  for (int i = 0; i < count; ++i) {
    vantor::store::UserMemoryRecord memory;
    memory.id = "memory-" + std::to_string(1'700'000'000'000 + i);
    memory.content = "seeded note " + std::to_string(i) + " " + about;
    memory.type = "fact";
    memory.tags = {"seed", "note-" + std::to_string(i % 50)};
    memory.scope = "user";
    memory.created_at = 1'700'000'000'000 + i;
    if (i % 500 == 7) memory.updated_at = 4'102'444'800'000 + i;
    memory.status = "active";
    memory.revision = 1;
    vantor::store::MemoryHistoryRecord entry;
    entry.id = "memory-history-" + std::to_string(1'700'000'000'000 + i);
    entry.memory_id = memory.id;
    entry.origin_id = memory.id;
    entry.action = "create";
    entry.timestamp = memory.created_at;
    entry.after = record_io::to_value(memory);
    store.memories.push_back(std::move(memory));
    store.memory_history.push_back(std::move(entry));
  }
  std::filesystem::create_directories(state_file.parent_path());
  std::ofstream(state_file) << vantor::store::write_store_document(store);
}

}  // namespace vantor::memory
