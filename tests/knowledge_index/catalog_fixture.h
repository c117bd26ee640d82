#pragma once

#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::knowledge_index::catalog_testing {

// An application state whose workspace lies in a temporary home, with the catalog
// database of that workspace at hand.
struct CatalogWorld {
  vantor::testing::TempHome home;
  AppState state{home.root() / "Vantor" / "vantor-state.json", [this] {
                   AppStore store;
                   store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
                   store.active_space_id = "space-a";
                   return store;
                 }()};

  std::filesystem::path catalog_file() const {
    return *catalog_root(state) / "knowledge_catalog.sqlite";
  }

  // A connection to the ready catalog, for arranging rows and reading them back.
  SQLite::Database db() {
    auto ready = schema::ensure_catalog_ready(state);
    if (!ready) throw std::runtime_error(ready.error());
    return SQLite::Database(catalog_file().string(), SQLite::OPEN_READWRITE);
  }

  std::string text(const std::string& sql) {
    auto connection = db();
    return connection.execAndGet(sql).getString();
  }
  std::int64_t count(const std::string& sql) {
    auto connection = db();
    return connection.execAndGet(sql).getInt64();
  }
};

}  // namespace vantor::knowledge_index::catalog_testing
