#pragma once

#include <memory>

#include "base/result.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::brand_workspace {

// The database file inside the brand workspace folder.
inline constexpr const char* kDatabaseFileName = "brand-workspace.sqlite";

// When a preparation rewrites the ai-index files: `always` for the changing
// operations; `when_stale` for reads, which only rewrite them when this preparation
// seeded the database or the index file is missing, since nothing else changed.
enum class IndexRefresh { always, when_stale };

// An open, ready connection to "brand-workspace.sqlite": WAL journal, synchronous
// NORMAL, foreign keys on, a 5-second busy time-out; the schema (and the variant_text
// column of product_skus) brought forward once per file in this process; the sample
// brand seeded when the database holds no brand; the index files rewritten as
// `refresh` says. The caller owns the connection for one operation. Fails with the text
// of the workspace folder, the file system, SQLite or the index rebuild.
Result<std::unique_ptr<SQLite::Database>> prepare_workspace(AppState& state,
                                                            IndexRefresh refresh = IndexRefresh::always);

}  // namespace vantor::brand_workspace
