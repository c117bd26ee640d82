#pragma once

#include <vector>

#include <SQLiteCpp/Database.h>

#include "base/json.h"
#include "base/result.h"
#include "knowledge_index/runtime_state.h"
#include "state/app_state.h"

namespace vantor::knowledge_index {

// The files the builds left out or cut short are kept in the catalog beside its rows, so
// that after a restart the index status and the dashboard still name them with their
// reasons (and do not show a build still to come) until a build reads them again.

// The files as the index status answers them: each with "sourceId", "path" and "reason".
Json problems_json(const std::vector<IndexedFileProblem>& problems);

// Writes the lists into the catalog on `db`, replacing those it held; a build calls it in
// the transaction that writes its rows, so the two are never apart.
Result<void> write_build_problems(SQLite::Database& db, const std::vector<IndexedFileProblem>& failed,
                                  const std::vector<IndexedFileProblem>& truncated);

// Puts the lists the catalog holds into the runtime state the first time this run asks,
// unless a build of this run has set them already; `db` is a connection to the catalog, or
// null for one of its own. An older catalog, or one whose files were all read, holds none.
// Whatever reads the lists calls it first, so no answer comes before they are back.
Result<void> restore_build_problems(AppState& state, SQLite::Database* db);

}  // namespace vantor::knowledge_index
