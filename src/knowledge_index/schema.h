#pragma once

// The knowledge catalog database `knowledge_catalog.sqlite` in the catalog folder. Only
// the tables that readers use so far are created: the parsed document blocks and the
// visual units of each source. The index build fills them.

#include <memory>

#include "base/result.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge_index::schema {

// Makes sure the catalog folder and the database with its tables exist. Fails with the
// workspace's error text or the database's message.
Result<void> ensure_catalog_ready(const AppState& state);

}  // namespace vantor::knowledge_index::schema

namespace vantor::knowledge_index {

// An open connection to the catalog database (WAL, busy time-out); the caller owns and
// closes it. Fails when the catalog folder cannot be resolved or the file not opened.
Result<std::unique_ptr<SQLite::Database>> open_catalog_connection(const AppState& state);

}  // namespace vantor::knowledge_index
