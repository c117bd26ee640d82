#include "persistence/prepared_databases.h"

#include <mutex>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>

namespace vantor::persistence {

namespace {

std::int64_t schema_cookie(SQLite::Database& db) { return db.execAndGet("PRAGMA schema_version").getInt64(); }

struct PreparedDatabases {
  std::mutex lock;
  std::unordered_map<std::string, std::int64_t> cookies;
};

PreparedDatabases& prepared_databases() {
  static PreparedDatabases prepared;
  return prepared;
}

}  // namespace

Result<void> ensure_database_prepared(SQLite::Database& db, const std::string& file,
                                      const std::function<Result<void>(SQLite::Database&)>& prepare) {
  auto& prepared = prepared_databases();
  try {
    // The cookie is read outside the lock so that openings on other threads do not wait
    // for this connection's read.
    const std::int64_t cookie = schema_cookie(db);
    {
      std::lock_guard guard(prepared.lock);
      auto known = prepared.cookies.find(file);
      if (known != prepared.cookies.end() && known->second == cookie) return {};
    }
    std::lock_guard guard(prepared.lock);
    if (auto done = prepare(db); !done) return done;
    prepared.cookies[file] = schema_cookie(db);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  return {};
}

}  // namespace vantor::persistence
