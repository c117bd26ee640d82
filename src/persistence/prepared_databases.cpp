#include "persistence/prepared_databases.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>

namespace vantor::persistence {

namespace {

std::int64_t schema_cookie(SQLite::Database& db) { return db.execAndGet("PRAGMA schema_version").getInt64(); }

struct PreparedDatabases {
  std::mutex lock;  // guards the two maps, never held while a schema is set up
  std::unordered_map<std::string, std::int64_t> cookies;
  // One lock per file: a file's set-up waits only for another set-up of the same file,
  // not for that of another database.
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> file_locks;
};

PreparedDatabases& prepared_databases() {
  static PreparedDatabases prepared;
  return prepared;
}

bool known_as(PreparedDatabases& prepared, const std::string& file, std::int64_t cookie) {
  std::lock_guard guard(prepared.lock);
  auto known = prepared.cookies.find(file);
  return known != prepared.cookies.end() && known->second == cookie;
}

std::shared_ptr<std::mutex> file_lock(PreparedDatabases& prepared, const std::string& file) {
  std::lock_guard guard(prepared.lock);
  auto& slot = prepared.file_locks[file];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

Result<void> ensure_database_prepared(SQLite::Database& db, const std::string& file,
                                      const std::function<Result<void>(SQLite::Database&)>& prepare) {
  auto& prepared = prepared_databases();
  try {
    // The cookie is read outside the locks so that openings on other threads do not wait
    // for this connection's read.
    if (known_as(prepared, file, schema_cookie(db))) return {};
    const std::shared_ptr<std::mutex> lock = file_lock(prepared, file);
    std::lock_guard guard(*lock);
    // Another connection may have set the file up while this one waited.
    if (known_as(prepared, file, schema_cookie(db))) return {};
    if (auto done = prepare(db); !done) return done;
    const std::int64_t cookie = schema_cookie(db);
    std::lock_guard record(prepared.lock);
    prepared.cookies[file] = cookie;
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
  }
  return {};
}

Error database_failure(const std::exception& failure) {
  const auto* told = dynamic_cast<const SQLite::Exception*>(&failure);
  if (told == nullptr) return Error(failure.what());
  ErrorFacts facts;
  facts.sqlite_code = told->getExtendedErrorCode();
  return Error(failure.what(), ErrorKind::other, std::move(facts));
}

bool database_known_prepared(const std::string& file, std::int64_t cookie) {
  return known_as(prepared_databases(), file, cookie);
}

}  // namespace vantor::persistence
