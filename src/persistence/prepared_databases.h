#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "base/result.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor::persistence {

// Runs `prepare` (the schema and its upgrades) on the open database `file` unless this
// process has already done so and the file's schema cookie is still the one it had
// afterwards: a file deleted, replaced or changed since shows another cookie and is
// prepared again. Preparing one file is serialised within the process, so two threads
// never upgrade it at once; different files are set up side by side. `prepare` may throw the database library's exceptions; they
// come back as `database_failure` tells them.
Result<void> ensure_database_prepared(SQLite::Database& db, const std::string& file,
                                      const std::function<Result<void>(SQLite::Database&)>& prepare);

// A database call's failure in SQLite's own words, SQLite's extended result code kept as
// the `sqlite_code` fact for the callers that decide by it (a full or failing disk).
Error database_failure(const std::exception& failure);

// True when `ensure_database_prepared` would have nothing to do for `file` with this
// schema cookie: for a caller that reads the cookie more cheaply than that call does.
bool database_known_prepared(const std::string& file, std::int64_t cookie);

}  // namespace vantor::persistence
