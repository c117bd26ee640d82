// src/media_runtime/job_store.h
//
// The media job database `media_jobs.sqlite` of the current workspace, in
// `.vantor/media-runtime`. Each operation opens its own connection and drops it when
// done; nothing is cached in memory. Failures are the workspace's, the file system's
// or SQLite's own texts.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "state/app_state.h"

namespace SQLite {
class Database;
}

namespace vantor::media_runtime {

// `workspace_root`/.vantor/media-runtime, created with its parents.
Result<std::filesystem::path> media_runtime_root(const AppState& state);

// A connection to the job database: created when missing, WAL journal, synchronous
// NORMAL, a 5 s busy time-out, the four tables and their indexes, and the archive
// columns added to files that predate them.
Result<std::unique_ptr<SQLite::Database>> open_media_runtime_connection(const AppState& state);

// Opens (creating or upgrading) the database and closes it again.
Result<void> ensure_media_runtime_ready(const AppState& state);

}  // namespace vantor::media_runtime
