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
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
                   store.active_space_id = "space-a";
                   return store;
                 }()};

  std::filesystem::path catalog_file() const {
    return *catalog_root(state) / "knowledge_catalog.sqlite";
  }

  // A connection to the ready catalog, for arranging rows and reading them back. It
  // waits for a lock as the program's own connections do: the catalog's log may still be
  // being folded in by the connection a build leaves behind.
  SQLite::Database db() {
    auto ready = schema::ensure_catalog_ready(state);
    if (!ready) throw std::runtime_error(ready.error().message());
    return SQLite::Database(catalog_file().string(), SQLite::OPEN_READWRITE, 5000);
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

namespace vantor::knowledge_index::catalog_testing {

// SQL that adds a block row with the given values and neutral required columns.
inline std::string block_sql(const std::string& source, const std::string& id, const std::string& text,
                             const std::string& origin = "native", const std::string& unit = "NULL",
                             int index = 0, const std::string& page = "NULL") {
  return "INSERT INTO knowledge_document_blocks (own_block_id, own_document_id, source_id, root_path, own_absolute_path,"
         " relative_path, block_index, line_start, line_end, text, normalized_text, content_origin,"
         " visual_unit_id, page, evidence_refs_json) VALUES ('" +
         id + "', 'doc-" + source + "', '" + source + "', '/r', '/r/" + id + ".md', '" + id + ".md', " +
         std::to_string(index) + ", 1, 1, '" + text + "', '', '" + origin + "', " + unit + ", " + page +
         ", '[\"ev-" + id + "\"]');";
}

// SQL that adds a visual unit row.
inline std::string unit_sql(const std::string& source, const std::string& id, const std::string& status,
                            const std::string& manifest = "{}", const std::string& kind = "image_file",
                            const std::string& updated = "1") {
  return "INSERT INTO knowledge_visual_units (unit_id, document_id, source_document_id, source_id, relative_path,"
         " absolute_path, unit_kind, page_number, manifest_json, status, updated_at) VALUES ('" +
         id + "', 'd', 'd', '" + source + "', '" + id + ".png', '/abs/" + id + ".png', '" + kind + "', 3, '" +
         manifest + "', '" + status + "', '" + updated + "');";
}

// SQL that adds an item of the active space.
inline std::string item_sql(const std::string& id, const std::string& kind, const std::string& title,
                            const std::string& updated, const std::string& space = "space-a") {
  return "INSERT INTO knowledge_items (item_id, workspace_id, kind, title, updated_at, created_at) VALUES ('" + id +
         "', '" + space + "', '" + kind + "', '" + title + "', '" + updated + "', '" + updated + "');";
}

}  // namespace vantor::knowledge_index::catalog_testing
