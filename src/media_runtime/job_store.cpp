#include "media_runtime/job_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "base/clock.h"
#include "persistence/prepared_databases.h"
#include "workspace/workspace.h"

namespace vantor::media_runtime {

namespace {

// Every table and index, each created only when missing.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS media_jobs (
  job_id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  source TEXT NOT NULL,
  priority TEXT NOT NULL,
  status TEXT NOT NULL,
  provider_key TEXT NOT NULL,
  provider_model TEXT,
  request_json TEXT NOT NULL,
  result_json TEXT,
  project_id TEXT,
  manuscript_path TEXT,
  video_project_path TEXT,
  owner_session_id TEXT,
  current_attempt_no INTEGER NOT NULL DEFAULT 1,
  cancel_reason TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  completed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_media_jobs_status_priority_created
  ON media_jobs (status, priority, created_at, job_id);
CREATE TABLE IF NOT EXISTS media_job_attempts (
  attempt_id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL,
  attempt_no INTEGER NOT NULL,
  status TEXT NOT NULL,
  provider_task_id TEXT,
  provider_status_url TEXT,
  idempotency_key TEXT NOT NULL,
  lease_owner TEXT,
  lease_expires_at INTEGER,
  next_poll_at INTEGER,
  retry_not_before_at INTEGER,
  last_error TEXT,
  response_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(job_id, attempt_no)
);
CREATE INDEX IF NOT EXISTS idx_media_job_attempts_job_attempt
  ON media_job_attempts (job_id, attempt_no);
CREATE INDEX IF NOT EXISTS idx_media_job_attempts_due_poll
  ON media_job_attempts (next_poll_at, status, job_id);
CREATE TABLE IF NOT EXISTS media_job_artifacts (
  artifact_id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  relative_path TEXT,
  absolute_path TEXT,
  mime_type TEXT,
  preview_url TEXT,
  metadata_json TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_media_job_artifacts_job
  ON media_job_artifacts (job_id, created_at, artifact_id);
CREATE TABLE IF NOT EXISTS media_job_events (
  event_id TEXT PRIMARY KEY,
  job_id TEXT NOT NULL,
  attempt_id TEXT,
  event_type TEXT NOT NULL,
  message TEXT NOT NULL,
  payload_json TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_media_job_events_job_created
  ON media_job_events (job_id, created_at, event_id);
)sql";


bool media_jobs_has_column(SQLite::Database& db, std::string_view name) {
  SQLite::Statement columns(db, "PRAGMA table_info(media_jobs)");
  while (columns.executeStep()) {
    if (columns.getColumn(1).getString() == name) return true;
  }
  return false;
}

// Files made before archiving existed lack its two columns; adding them is safe to
// repeat.
void upgrade_media_jobs(SQLite::Database& db) {
  if (!media_jobs_has_column(db, "archived_at")) db.exec("ALTER TABLE media_jobs ADD COLUMN archived_at TEXT");
  if (!media_jobs_has_column(db, "archive_reason")) {
    db.exec("ALTER TABLE media_jobs ADD COLUMN archive_reason TEXT");
  }
  db.exec(
      "CREATE INDEX IF NOT EXISTS idx_media_jobs_archived_updated "
      "ON media_jobs (archived_at, updated_at, job_id)");
}

// The journal mode stays in the file once set; the tables, indexes and upgrade go in one
// write transaction so another process never sees them half made.
void prepare_media_database(SQLite::Database& db) {
  db.exec("PRAGMA journal_mode = WAL");
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  db.exec(kSchema);
  upgrade_media_jobs(db);
  transaction.commit();
}


// SQLite counts every allocation of every connection under one process-wide mutex
// unless told not to before its first use. The workers, the dispatcher and the job
// readers allocate on many threads at once, and a writer that meets that mutex keeps
// every other writer of the file waiting; nothing here reads the counts. A call made
// after SQLite started changes nothing and is harmless.
[[maybe_unused]] const int kAllocationCountsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// The idle connections of every job database this process opened, oldest first. A
// connection kept open keeps its file's write-ahead log and shared index alive: a
// connection opened and closed per operation instead makes the last close checkpoint
// and sync the log and delete it, and the next opening rebuild the index, while other
// threads' openings meet that in SQLite's sleeping busy handler.
constexpr std::size_t kIdleConnectionLimit = 16;

struct IdleConnection {
  std::string file;
  MediaConnectionReturn identity;
  std::unique_ptr<SQLite::Database> db;
};

struct ConnectionPool {
  std::mutex lock;
  std::deque<IdleConnection> idle;
};

ConnectionPool& connection_pool() {
  static ConnectionPool* pool = new ConnectionPool();  // never destroyed: workers may outlive main
  return *pool;
}

// The newest idle connection of `file` opened on that very file; connections of it
// opened on a file since deleted or replaced are closed.
std::unique_ptr<SQLite::Database> take_idle_connection(const std::string& file, const MediaConnectionReturn& now_on_disk) {
  std::vector<std::unique_ptr<SQLite::Database>> stale;
  std::unique_ptr<SQLite::Database> taken;
  {
    auto& pool = connection_pool();
    std::lock_guard guard(pool.lock);
    for (auto it = pool.idle.end(); it != pool.idle.begin();) {
      --it;
      if (it->file != file) continue;
      if (it->identity.device != now_on_disk.device || it->identity.inode != now_on_disk.inode) {
        stale.push_back(std::move(it->db));
        it = pool.idle.erase(it);
        continue;
      }
      if (!taken) {
        taken = std::move(it->db);
        it = pool.idle.erase(it);
      }
    }
  }
  return taken;  // the stale ones close here, outside the lock
}

std::optional<MediaConnectionReturn> file_identity(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return MediaConnectionReturn{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The checkpoint that copies the write-ahead log back into the database file syncs
// both, and SQLite runs it inside the commit that fills the log past 1000 pages: there
// it would hold up every writer queued behind that commit. The commits only note the
// log's size; the thread checks it once the transaction's turn is given up, or the
// connection is put back, and runs a passive checkpoint then, beside the other writers.
// A log that readers keep from being restarted stays long, so the log's size alone
// would make every commit due; a checkpoint is due again once the log has grown by
// another 1000 pages since the last one (or was restarted and filled again).
constexpr int kCheckpointPages = 1000;
thread_local int wal_pages_seen = 0;
std::atomic<int> wal_pages_at_checkpoint{0};

int note_wal_pages(void*, sqlite3*, const char*, int pages) {
  wal_pages_seen = pages;
  return SQLITE_OK;
}

void checkpoint_when_due(sqlite3* handle) {
  const int pages = wal_pages_seen;
  if (pages < kCheckpointPages) return;
  wal_pages_seen = 0;
  int last = wal_pages_at_checkpoint.load();
  if (pages >= last && pages - last < kCheckpointPages) return;
  if (!wal_pages_at_checkpoint.compare_exchange_strong(last, pages)) return;  // another thread checkpoints
  (void)sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// The in-process turn of the write transactions on one database file. It only orders
// what SQLite's own write lock would order anyway, so it never waits longer than the
// busy time-out would have: past that the writer goes on to SQLite, which decides.
constexpr std::chrono::milliseconds kWriteTurnLimit{5000};

struct WriteTurn {
  std::mutex lock;
  std::condition_variable free;
  std::thread::id holder;
};

std::shared_ptr<WriteTurn> write_turn_of(const std::string& file) {
  static auto* turns = new std::pair<std::mutex, std::unordered_map<std::string, std::shared_ptr<WriteTurn>>>();
  std::lock_guard guard(turns->first);
  auto& turn = turns->second[file];
  if (!turn) turn = std::make_shared<WriteTurn>();
  return turn;
}

// Holds the file's write turn for one transaction, when it could be had.
class WriteTurnHold {
 public:
  explicit WriteTurnHold(const std::string& file) : turn_(write_turn_of(file)) {
    std::unique_lock guard(turn_->lock);
    const auto self = std::this_thread::get_id();
    // The thread writes this file already on another connection: waiting for itself
    // would never end, so it goes to SQLite as it did before turns existed.
    if (turn_->holder == self) return;
    if (!turn_->free.wait_for(guard, kWriteTurnLimit, [&] { return turn_->holder == std::thread::id(); })) return;
    turn_->holder = self;
    held_ = true;
  }
  ~WriteTurnHold() {
    if (!held_) return;
    {
      std::lock_guard guard(turn_->lock);
      turn_->holder = std::thread::id();
    }
    turn_->free.notify_one();
  }
  WriteTurnHold(const WriteTurnHold&) = delete;
  WriteTurnHold& operator=(const WriteTurnHold&) = delete;

 private:
  std::shared_ptr<WriteTurn> turn_;
  bool held_ = false;
};

const char* column_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Reads the columns of one row by name and keeps the first failure; the values read
// after a failure are defaults and the caller drops them.
class MediaRowColumns {
 public:
  // `prefix` is put before every column name (the aliased columns of a joined row).
  explicit MediaRowColumns(SQLite::Statement& row, std::string_view prefix = {}) : row_(row), prefix_(prefix) {}

  std::string text(const char* name) {
    auto column = find(name);
    if (!column) return {};
    if (!column->isText()) {
      refuse(name, column->getType());
      return {};
    }
    return column->getString();
  }

  std::optional<std::string> optional_text(const char* name) {
    auto column = find(name);
    if (!column || column->isNull()) return std::nullopt;
    if (!column->isText()) {
      refuse(name, column->getType());
      return std::nullopt;
    }
    return column->getString();
  }

  std::int64_t integer(const char* name) {
    auto column = find(name);
    if (!column) return 0;
    if (!column->isInteger()) {
      refuse(name, column->getType());
      return 0;
    }
    return column->getInt64();
  }

  std::optional<std::int64_t> optional_integer(const char* name) {
    auto column = find(name);
    if (!column || column->isNull()) return std::nullopt;
    if (!column->isInteger()) {
      refuse(name, column->getType());
      return std::nullopt;
    }
    return column->getInt64();
  }

  // JSON columns never fail a read: text that is not JSON reads as nothing.
  std::optional<Json> optional_json(const char* name) { return parse_optional_json(optional_text(name)); }

  const std::optional<std::string>& error() const { return error_; }

 private:
  std::optional<SQLite::Column> find(const char* name) {
    if (error_) return std::nullopt;
    try {
      if (prefix_.empty()) return row_.getColumn(name);
      return row_.getColumn((prefix_ + name).c_str());
    } catch (const SQLite::Exception& failure) {
      error_ = failure.what();
      return std::nullopt;
    }
  }

  void refuse(const char* name, int type) {
    error_ = std::string("Invalid column type ") + column_type_name(type) + " for column \"" + name + "\"";
  }

  SQLite::Statement& row_;
  std::string prefix_;
  std::optional<std::string> error_;
};

}  // namespace

Result<MediaJobAttemptRecord> row_to_attempt(SQLite::Statement& row, std::string_view column_prefix) {
  MediaRowColumns columns(row, column_prefix);
  MediaJobAttemptRecord attempt;
  attempt.attempt_id = columns.text("attempt_id");
  attempt.job_id = columns.text("job_id");
  attempt.attempt_no = columns.integer("attempt_no");
  attempt.status = columns.text("status");
  attempt.provider_task_id = columns.optional_text("provider_task_id");
  attempt.provider_status_url = columns.optional_text("provider_status_url");
  attempt.idempotency_key = columns.text("idempotency_key");
  attempt.lease_owner = columns.optional_text("lease_owner");
  attempt.lease_expires_at = columns.optional_integer("lease_expires_at");
  attempt.next_poll_at = columns.optional_integer("next_poll_at");
  attempt.retry_not_before_at = columns.optional_integer("retry_not_before_at");
  attempt.last_error = columns.optional_text("last_error");
  attempt.response_json = columns.optional_json("response_json");
  attempt.created_at = columns.text("created_at");
  attempt.updated_at = columns.text("updated_at");
  if (columns.error()) return fail(*columns.error());
  return attempt;
}

namespace {

Result<MediaJobArtifactRecord> row_to_artifact(SQLite::Statement& row) {
  MediaRowColumns columns(row);
  MediaJobArtifactRecord artifact;
  artifact.artifact_id = columns.text("artifact_id");
  artifact.job_id = columns.text("job_id");
  artifact.kind = columns.text("kind");
  artifact.relative_path = columns.optional_text("relative_path");
  artifact.absolute_path = columns.optional_text("absolute_path");
  artifact.mime_type = columns.optional_text("mime_type");
  artifact.preview_url = columns.optional_text("preview_url");
  artifact.metadata_json = columns.optional_json("metadata_json");
  artifact.created_at = columns.text("created_at");
  if (columns.error()) return fail(*columns.error());
  return artifact;
}

void bind_optional_text(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

// Makes `statement` ready for another run: prepared on first use, else reset with its
// old bindings cleared.
SQLite::Statement& ready_statement(std::unique_ptr<SQLite::Statement>& statement, SQLite::Database& db,
                                   const char* query) {
  if (!statement) {
    statement = std::make_unique<SQLite::Statement>(db, query);
  } else {
    statement->reset();
    statement->clearBindings();
  }
  return *statement;
}

}  // namespace

Result<std::filesystem::path> media_runtime_root(const AppState& state) {
  auto workspace = workspace_root(state);
  if (!workspace) return fail(workspace.error());
  auto root = *workspace / ".vantor" / "media-runtime";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(error.message());
  return root;
}

void MediaConnectionReturn::operator()(SQLite::Database* db) const noexcept {
  std::unique_ptr<SQLite::Database> owned(db);
  if (!owned) return;
  try {
    sqlite3* handle = owned->getHandle();
    // A transaction left open by a failed caller is rolled back before anyone else
    // could see the connection; one that cannot be, or a statement still alive, closes it.
    if (sqlite3_get_autocommit(handle) == 0) (void)owned->tryExec("ROLLBACK");
    if (sqlite3_get_autocommit(handle) == 0 || sqlite3_next_stmt(handle, nullptr) != nullptr) return;
    checkpoint_when_due(handle);
    std::optional<IdleConnection> evicted;
    {
      auto& pool = connection_pool();
      std::lock_guard guard(pool.lock);
      pool.idle.push_back(IdleConnection{owned->getFilename(), *this, std::move(owned)});
      if (pool.idle.size() > kIdleConnectionLimit) {
        evicted = std::move(pool.idle.front());
        pool.idle.pop_front();
      }
    }
  } catch (...) {
    // The connection closes as an unpooled one would.
  }
}

Result<MediaConnection> open_media_runtime_connection(const AppState& state) {
  auto workspace = workspace_root(state);
  if (!workspace) return fail(workspace.error());
  const auto file = (*workspace / ".vantor" / "media-runtime" / "media_jobs.sqlite").lexically_normal();
  const std::string name = file.string();
  try {
    if (auto on_disk = file_identity(name)) {
      if (auto idle = take_idle_connection(name, *on_disk)) {
        // The cookie check of a fresh opening: a schema changed by another process is
        // prepared again.
        auto prepared = persistence::ensure_database_prepared(*idle, name, [](SQLite::Database& opened) -> Result<void> {
          prepare_media_database(opened);
          return {};
        });
        if (prepared) return MediaConnection(idle.release(), *on_disk);
      }
    }
    auto root = media_runtime_root(state);
    if (!root) return fail(root.error());
    auto db = std::make_unique<SQLite::Database>(
        name, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX);
    sqlite3_extended_result_codes(db->getHandle(), 1);
    sqlite3_wal_hook(db->getHandle(), &note_wal_pages, nullptr);
    db->setBusyTimeout(5000);
    // The synchronous level belongs to the connection, so every opening sets it.
    db->exec("PRAGMA synchronous = NORMAL");
    // The schema is given once per file in this process; later openings only compare
    // the file's schema cookie.
    auto prepared = persistence::ensure_database_prepared(*db, name, [](SQLite::Database& opened) -> Result<void> {
      prepare_media_database(opened);
      return {};
    });
    if (!prepared) return fail(prepared.error());
    auto identity = file_identity(name);
    if (!identity) return fail("media job database " + name + " vanished while it was opened");
    return MediaConnection(db.release(), *identity);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

Result<void> ensure_media_runtime_ready(const AppState& state) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return {};
}

bool is_final_media_job_status(std::string_view status) {
  return status == MediaJobStatus::kCompleted || status == MediaJobStatus::kFailed ||
         status == MediaJobStatus::kCancelled || status == MediaJobStatus::kDeadLettered;
}

Result<void> with_immediate_transaction(SQLite::Database& db,
                                        const std::function<Result<void>(SQLite::Database&)>& body) {
  // Called inside another transaction, the body becomes a savepoint of it: its own
  // failure undoes only its own writes, and the outer commit decides the rest.
  const bool nested = sqlite3_get_autocommit(db.getHandle()) == 0;
  const char* begin = nested ? "SAVEPOINT media_job_step" : "BEGIN IMMEDIATE";
  const char* commit = nested ? "RELEASE media_job_step" : "COMMIT";
  const char* rollback = nested ? "ROLLBACK TO media_job_step; RELEASE media_job_step" : "ROLLBACK";
  std::optional<WriteTurnHold> turn;
  if (!nested) turn.emplace(db.getFilename());
  try {
    db.exec(begin);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  Result<void> outcome;
  try {
    outcome = body(db);
  } catch (const std::exception& failure) {
    outcome = fail(failure.what());
  } catch (...) {
    (void)db.tryExec(rollback);
    throw;
  }
  if (outcome) {
    try {
      db.exec(commit);
      if (!nested) {
        turn.reset();
        checkpoint_when_due(db.getHandle());
      }
      return {};
    } catch (const std::exception& failure) {
      outcome = fail(failure.what());
    }
  }
  (void)db.tryExec(rollback);
  return outcome;
}

Result<MediaJobRecord> row_to_job(SQLite::Statement& row) {
  MediaRowColumns columns(row);
  MediaJobRecord job;
  job.job_id = columns.text("job_id");
  job.kind = columns.text("kind");
  job.source = columns.text("source");
  job.priority = columns.text("priority");
  job.status = columns.text("status");
  job.provider_key = columns.text("provider_key");
  job.provider_model = columns.optional_text("provider_model");
  auto request = parse_json(columns.text("request_json"));
  job.request_json = request ? std::move(*request) : Json(nullptr);
  job.result_json = columns.optional_json("result_json");
  job.project_id = columns.optional_text("project_id");
  job.manuscript_path = columns.optional_text("manuscript_path");
  job.video_project_path = columns.optional_text("video_project_path");
  job.owner_session_id = columns.optional_text("owner_session_id");
  job.current_attempt_no = columns.integer("current_attempt_no");
  job.cancel_reason = columns.optional_text("cancel_reason");
  job.archived_at = columns.optional_text("archived_at");
  job.archive_reason = columns.optional_text("archive_reason");
  job.created_at = columns.text("created_at");
  job.updated_at = columns.text("updated_at");
  job.completed_at = columns.optional_text("completed_at");
  if (columns.error()) return fail(*columns.error());
  return job;
}

MediaJobRowReader::MediaJobRowReader(SQLite::Database& db) : db_(db) {}
MediaJobRowReader::~MediaJobRowReader() = default;

Result<std::optional<LoadedJob>> MediaJobRowReader::load(std::string_view job_id) {
  try {
    auto& job_row = ready_statement(job_, db_, "SELECT * FROM media_jobs WHERE job_id = ?1");
    job_row.bind(1, std::string(job_id));
    if (!job_row.executeStep()) return std::optional<LoadedJob>();
    auto job = row_to_job(job_row);
    if (!job) return fail(job.error());

    auto& attempt_row =
        ready_statement(attempt_, db_, "SELECT * FROM media_job_attempts WHERE job_id = ?1 AND attempt_no = ?2");
    attempt_row.bind(1, job->job_id);
    attempt_row.bind(2, job->current_attempt_no);
    if (!attempt_row.executeStep()) return fail("attempt missing for job " + std::string(job_id));
    auto attempt = row_to_attempt(attempt_row);
    if (!attempt) return fail(attempt.error());
    return std::optional<LoadedJob>(LoadedJob{std::move(*job), std::move(*attempt)});
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

Result<std::vector<MediaJobArtifactRecord>> MediaJobRowReader::artifacts(std::string_view job_id) {
  try {
    auto& rows = ready_statement(
        artifacts_, db_,
        "SELECT * FROM media_job_artifacts WHERE job_id = ?1 ORDER BY created_at ASC, artifact_id ASC");
    rows.bind(1, std::string(job_id));
    std::vector<MediaJobArtifactRecord> artifacts;
    while (rows.executeStep()) {
      auto artifact = row_to_artifact(rows);
      if (!artifact) return fail(artifact.error());
      artifacts.push_back(std::move(*artifact));
    }
    return artifacts;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

Result<std::int64_t> MediaJobRowReader::artifact_count(std::string_view job_id) {
  try {
    auto& count = ready_statement(artifact_count_, db_, "SELECT count(*) FROM media_job_artifacts WHERE job_id = ?1");
    count.bind(1, std::string(job_id));
    count.executeStep();
    return count.getColumn(0).getInt64();
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

Result<std::optional<LoadedJob>> load_job_with_current_attempt(SQLite::Database& db, std::string_view job_id) {
  return MediaJobRowReader(db).load(job_id);
}

Result<std::vector<MediaJobArtifactRecord>> load_artifacts_for_job(SQLite::Database& db, std::string_view job_id) {
  return MediaJobRowReader(db).artifacts(job_id);
}

Result<std::int64_t> artifact_count_for_job(SQLite::Database& db, std::string_view job_id) {
  return MediaJobRowReader(db).artifact_count(job_id);
}

Result<void> append_event_with_connection(SQLite::Database& db, std::string_view job_id,
                                          const std::optional<std::string>& attempt_id, std::string_view event_type,
                                          std::string_view message, const std::optional<Json>& payload) {
  std::optional<std::string> payload_text;
  if (payload) {
    auto text = json_to_text(*payload);
    if (!text) return fail(text.error());
    payload_text = std::move(*text);
  }
  try {
    SQLite::Statement insert(db,
                             "INSERT INTO media_job_events (event_id, job_id, attempt_id, event_type, message, "
                             "payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, make_id("media-job-event"));
    insert.bind(2, std::string(job_id));
    bind_optional_text(insert, 3, attempt_id);
    insert.bind(4, std::string(event_type));
    insert.bind(5, std::string(message));
    bind_optional_text(insert, 6, payload_text);
    insert.bind(7, now_iso());
    insert.exec();
    return {};
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

Result<void> insert_artifact_with_connection(SQLite::Database& db, std::string_view job_id, std::string_view kind,
                                             const std::optional<std::string>& relative_path,
                                             const std::optional<std::string>& absolute_path,
                                             const std::optional<std::string>& mime_type,
                                             const std::optional<std::string>& preview_url,
                                             const std::optional<Json>& metadata) {
  std::optional<std::string> metadata_text;
  if (metadata) {
    auto text = json_to_text(*metadata);
    if (!text) return fail(text.error());
    metadata_text = std::move(*text);
  }
  try {
    SQLite::Statement insert(db,
                             "INSERT INTO media_job_artifacts (artifact_id, job_id, kind, relative_path, "
                             "absolute_path, mime_type, preview_url, metadata_json, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.bind(1, make_id("media-job-artifact"));
    insert.bind(2, std::string(job_id));
    insert.bind(3, std::string(kind));
    bind_optional_text(insert, 4, relative_path);
    bind_optional_text(insert, 5, absolute_path);
    bind_optional_text(insert, 6, mime_type);
    bind_optional_text(insert, 7, preview_url);
    bind_optional_text(insert, 8, metadata_text);
    insert.bind(9, now_iso());
    insert.exec();
    return {};
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

// The in-memory JSON keeps object keys sorted, so the compact dump is already in
// ascending key order.
Result<std::string> json_to_text(const Json& value) { return dump_compact(value); }

std::optional<Json> parse_optional_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value || value->is_null()) return std::nullopt;
  return std::move(*value);
}

}  // namespace vantor::media_runtime
