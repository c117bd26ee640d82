#pragma once

// A test world for the memory module: a temporary home, a workspace folder and an
// application state whose store holds the given memories.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::memory::test_world {

struct MemoryStoreWorld {
  testing::TempHome home;
  std::unique_ptr<AppState> state;

  explicit MemoryStoreWorld(std::vector<vantor::store::UserMemoryRecord> memories = {}) {
    vantor::store::AppStore store{};
    store.settings = Json{{"workspace_dir", workspace().string()}};
    store.active_space_id = "default";
    store.memories = std::move(memories);
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  std::filesystem::path workspace() const { return home.root() / "workspace"; }
  std::filesystem::path memory_folder() const { return workspace() / "memory"; }
  std::filesystem::path index_file() const { return memory_folder() / "index.sqlite"; }

  // A change that may touch the memory lists, noted as every such change of the program
  // notes it (`note_memory_lists_changed`).
  template <class F>
  auto change(F&& step) {
    return persistence::with_store_mut(*state, [&](vantor::store::AppStore& store) {
      vantor::store::note_memory_lists_changed(store);
      return step(store);
    });
  }
  std::vector<vantor::store::UserMemoryRecord> memories() const {
    return *persistence::with_store(*state, [](const vantor::store::AppStore& store) { return store.memories; });
  }
};

// An active memory with only the fields most tests need.
inline vantor::store::UserMemoryRecord memory_record(std::string id, std::string content, std::int64_t created_at = 1,
                                      std::string type = "fact") {
  vantor::store::UserMemoryRecord memory;
  memory.id = std::move(id);
  memory.content = std::move(content);
  memory.type = std::move(type);
  memory.created_at = created_at;
  return memory;
}

}  // namespace vantor::memory::test_world
