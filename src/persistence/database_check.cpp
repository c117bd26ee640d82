#include "persistence/database_check.h"

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/damaged_file.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kQuickCheckLimit = 64ull << 20;

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileState&) const = default;
};

// The files checked in this process, as they were when checked. One lock keeps two first
// openings on different threads from checking (and moving) one file twice, and keeps an
// opening from looking at the path while a damaged file is moved away from it: one that
// found the path empty between the file's move and its log's would make a new database
// there, whose log and journal the move then took along.
struct Checked {
  std::mutex lock;
  std::unordered_map<std::string, FileState> files;
};

Checked& checked() {
  static Checked all;
  return all;
}

// A failure that says nothing of the file's content: it is busy, cannot be opened or
// written here, or the disk under it fails (full, read-only, an I/O error while the check
// makes the log's index or reads). A file set aside for one of these would be rebuilt for
// nothing, and the user told of damage the disk never did.
bool busy(const SQLite::Exception& failure) {
  const int code = failure.getErrorCode() & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_CANTOPEN || code == SQLITE_PERM ||
         code == SQLITE_READONLY || code == SQLITE_NOMEM || code == SQLITE_IOERR || code == SQLITE_FULL;
}

// What SQLite finds wrong with the file, or nothing. Everything goes through SQLite's
// own connection: a descriptor of our own on the file, once closed, would drop the
// locks every connection of this process holds on it, and another program could then
// take the log away from under them.
std::optional<std::string> content_damage(const fs::path& file, std::uintmax_t size, const char* vfs) {
  try {
    // Through the file system layer the program's own connections use, so it keeps one
    // view of the file's locks and log with them.
    SQLite::Database db(file.c_str(), SQLite::OPEN_READWRITE | SQLite::OPEN_NOMUTEX, 0, vfs);
    // Closing it leaves the log as it found it: no copy back into the file, no removal.
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.setBusyTimeout(5000);
    {
      // One read transaction, so the page count and the sizes are of one state of the
      // file while other connections write it.
      SQLite::Transaction reading(db, SQLite::TransactionBehavior::DEFERRED);
      // Reading the schema is the first read of the file: one that is not a database
      // fails here.
      (void)db.execAndGet("SELECT count(*) FROM sqlite_master").getInt64();
      const auto pages = static_cast<std::uintmax_t>(db.execAndGet("PRAGMA page_count").getInt64());
      const auto page_size = static_cast<std::uintmax_t>(db.execAndGet("PRAGMA page_size").getInt64());
      std::error_code error;
      const auto log_size = fs::file_size(file.string() + "-wal", error);
      const bool no_log = error || log_size == 0;
      const auto now = fs::file_size(file, error);
      // Without a log, the file holds every page its header counts.
      if (!error && no_log && now < pages * page_size) {
        return fmt::format("cut short: {} of the {} bytes its header counts", now, pages * page_size);
      }
    }
    if (size <= kQuickCheckLimit) {
      SQLite::Statement check(db, "PRAGMA quick_check");
      std::string first;
      if (check.executeStep()) first = check.getColumn(0).getString();
      if (first != "ok") return "SQLite's quick check: " + first;
    }
  } catch (const SQLite::Exception& failure) {
    if (busy(failure)) return std::nullopt;
    return std::string(failure.what());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool set_aside_damaged_database(const fs::path& file, std::string_view rebuilt, const char* vfs) {
  Checked& all = checked();
  std::lock_guard guard(all.lock);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const FileState state{info.st_dev, info.st_ino};
  const std::string key = file.lexically_normal().string();
  if (auto found = all.files.find(key); found != all.files.end() && found->second == state) return false;
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  std::optional<std::string> damage;
  if (size > 0) damage = content_damage(file, size, vfs);
  if (!damage) {
    all.files[key] = state;
    return false;
  }
  const platform::DamagedFileNotice notice = platform::set_aside_and_report(
      file, platform::SetAside::move, *damage, std::string(rebuilt), {"-wal", "-shm", "-journal"});
  // One that could not be moved stays in use as it is, told once.
  if (notice.aside.empty()) all.files[key] = state;
  return !notice.aside.empty();
}

}  // namespace vantor::persistence
