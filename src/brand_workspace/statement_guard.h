#pragma once

#include <cerrno>
#include <exception>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "base/result.h"

namespace vantor::brand_workspace {

// The text of a failure of `db`'s work. A full disk met while SQLite grows its
// write-ahead log's index or syncs is said by SQLite as "disk I/O error"; the errno it
// kept tells the full disk, which the user is told in the words the other databases use.
inline std::string database_failure_text(const std::exception& failure, SQLite::Database* db) {
  const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&failure);
  if (sqlite != nullptr && (sqlite->getExtendedErrorCode() & 0xff) == SQLITE_IOERR && db != nullptr &&
      sqlite3_system_errno(db->getHandle()) == ENOSPC) {
    return sqlite3_errstr(SQLITE_FULL);
  }
  return failure.what();
}

// Runs `work`, which returns a Result, turning an exception of the database library
// into a failure with its message.
template <class F>
auto guarded(SQLite::Database& db, F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& failure) {
    return fail(database_failure_text(failure, &db));
  }
}

}  // namespace vantor::brand_workspace
