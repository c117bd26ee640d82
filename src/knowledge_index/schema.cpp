#include "knowledge_index/schema.h"

#include <filesystem>
#include <system_error>

#include <sqlite3.h>
#include <SQLiteCpp/Database.h>

#include "knowledge_index/mod.h"
#include "state/app_state.h"

namespace vantor::knowledge_index {

namespace {

constexpr const char* kCatalogFileName = "knowledge_catalog.sqlite";

constexpr const char* kCatalogSchema = R"sql(
CREATE TABLE IF NOT EXISTS knowledge_document_blocks (
  source_id TEXT NOT NULL,
  block_id TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  page INTEGER,
  text TEXT NOT NULL,
  visual_unit_id TEXT,
  content_origin TEXT,
  block_type TEXT,
  block_index INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (source_id, block_id)
);
CREATE INDEX IF NOT EXISTS idx_knowledge_document_blocks_source
  ON knowledge_document_blocks (source_id, relative_path, page, block_index);
CREATE TABLE IF NOT EXISTS knowledge_visual_units (
  unit_id TEXT NOT NULL PRIMARY KEY,
  source_id TEXT NOT NULL,
  status TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_knowledge_visual_units_source ON knowledge_visual_units (source_id);
)sql";

Result<std::unique_ptr<SQLite::Database>> open_catalog_file(const AppState& state, int flags) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  try {
    auto db = std::make_unique<SQLite::Database>((*root / kCatalogFileName).string(), flags | SQLite::OPEN_NOMUTEX);
    sqlite3_extended_result_codes(db->getHandle(), 1);
    db->setBusyTimeout(5000);
    db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    return db;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

}  // namespace

Result<std::unique_ptr<SQLite::Database>> open_catalog_connection(const AppState& state) {
  return open_catalog_file(state, SQLite::OPEN_READWRITE);
}

}  // namespace vantor::knowledge_index

namespace vantor::knowledge_index::schema {

Result<void> ensure_catalog_ready(const AppState& state) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  std::error_code error;
  std::filesystem::create_directories(*root, error);
  if (error) return fail(error.message());
  auto db = open_catalog_file(state, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  if (!db) return fail(db.error());
  try {
    (*db)->exec(kCatalogSchema);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  return {};
}

}  // namespace vantor::knowledge_index::schema
