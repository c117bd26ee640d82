#include "media_runtime/job_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "base/async.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/wal_write_batching.h"
#include "persistence/database_check.h"
#include "persistence/prepared_databases.h"
#include "workspace/workspace.h"

namespace vantor::media_runtime {

// One statement kept prepared for its connection, and whether a handle uses it now.
struct KeptStatementEntry {
  std::unique_ptr<SQLite::Statement> statement;
  bool in_use = false;
};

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
CREATE TABLE IF NOT EXISTS media_deleted_assets (
  asset_id TEXT PRIMARY KEY,
  deleted_at TEXT NOT NULL
);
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

// The statements kept prepared for each connection that `open_media_runtime_connection`
// made (and for the writer connections), by the connection's handle. A connection is
// used by one thread at a time, so only finding its entry takes the lock; the entry
// lives until the connection is closed through `close_connection`.
constexpr std::size_t kKeptStatementLimit = 96;


struct ConnectionStatements {
  // Shared with the handles using them, so a connection closed under a live handle
  // leaves that statement to the handle to finalise.
  std::unordered_map<std::string, std::shared_ptr<KeptStatementEntry>> by_query;
};

struct StatementRegistry {
  std::mutex lock;
  std::unordered_map<sqlite3*, std::unique_ptr<ConnectionStatements>> connections;
};

StatementRegistry& statement_registry() {
  static auto* registry = new StatementRegistry();  // never destroyed: workers may outlive main
  return *registry;
}

void register_connection(SQLite::Database& db) {
  auto& registry = statement_registry();
  std::lock_guard guard(registry.lock);
  registry.connections.try_emplace(db.getHandle(), std::make_unique<ConnectionStatements>());
}

ConnectionStatements* kept_statements_of(sqlite3* handle) {
  auto& registry = statement_registry();
  std::lock_guard guard(registry.lock);
  auto found = registry.connections.find(handle);
  return found == registry.connections.end() ? nullptr : found->second.get();
}

// True when every statement still open on the connection is one of its kept ones, none
// of them running: the connection can serve another thread.
bool only_idle_kept_statements(sqlite3* handle) {
  ConnectionStatements* kept = kept_statements_of(handle);
  std::size_t open_count = 0;
  for (sqlite3_stmt* open = sqlite3_next_stmt(handle, nullptr); open; open = sqlite3_next_stmt(handle, open)) {
    if (sqlite3_stmt_busy(open)) return false;
    ++open_count;
  }
  if (open_count == 0) return true;
  if (!kept || open_count != kept->by_query.size()) return false;
  for (const auto& [query, entry] : kept->by_query) {
    if (entry->in_use) return false;
  }
  return true;
}

// Finalises the connection's kept statements, then closes it: SQLite refuses to close a
// connection whose statements are still open.
void close_connection(std::unique_ptr<SQLite::Database> db) {
  if (!db) return;
  std::unique_ptr<ConnectionStatements> kept;
  {
    auto& registry = statement_registry();
    std::lock_guard guard(registry.lock);
    auto found = registry.connections.find(db->getHandle());
    if (found != registry.connections.end()) {
      kept = std::move(found->second);
      registry.connections.erase(found);
    }
  }
  kept.reset();
  db.reset();
}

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
  for (auto& old : stale) close_connection(std::move(old));  // outside the lock
  return taken;
}

std::optional<MediaConnectionReturn> file_identity(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return MediaConnectionReturn{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The checkpoint that copies the write-ahead log back into the database file syncs
// both, and SQLite runs it inside the commit that fills the log past 1000 pages: there
// it would hold up every writer queued behind that commit. The commits only note the
// log's size; the writer checks it once a group has ended, and a connection when it is
// put back, and hands a passive checkpoint to the blocking pool, which runs it beside
// the writer on an idle connection of the file. The writer is what every queued step
// waits for, and it should not wait for two syncs it does not need.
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

// A checkpoint that did not run is due again: the mark goes back to where it was, unless
// another thread has moved it on since.
void leave_checkpoint_due(int pages, int last) {
  int expected = pages;
  (void)wal_pages_at_checkpoint.compare_exchange_strong(expected, last);
}

// A checkpoint that found every connection of its file in use, waiting for the next
// one of that file to be put back. The connection that made it due is usually still
// held by its caller when the blocking pool gets to it.
struct WaitingCheckpoint {
  std::string file;
  int pages = 0;
  int last = 0;
};
std::mutex waiting_checkpoint_lock;
std::optional<WaitingCheckpoint> waiting_checkpoint;

void run_waiting_checkpoint(const std::string& file);

// The files whose checkpoint was refused because another connection was running one.
std::mutex refused_checkpoints_lock;
std::set<std::string> refused_checkpoints;

// A passive checkpoint of `file` on `handle`. SQLite refuses one while another
// connection runs one (a slow sync on a busy machine): the one running copies again
// once it is done, so that the log written meanwhile is not left long when no later
// commit makes a checkpoint due.
void checkpoint_log(const std::string& file, sqlite3* handle) {
  bool told = false;
  for (;;) {
    if (sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_BUSY) {
      // Refused again after telling: the connection running one now looks after its copy.
      if (told) return;
      std::lock_guard guard(refused_checkpoints_lock);
      refused_checkpoints.insert(file);
      told = true;
      continue;  // the one running may have ended before it was told
    }
    std::lock_guard guard(refused_checkpoints_lock);
    if (refused_checkpoints.erase(file) == 0) return;
    told = false;
  }
}

bool has_idle_connection(const std::string& file) {
  auto& pool = connection_pool();
  std::lock_guard guard(pool.lock);
  return std::any_of(pool.idle.begin(), pool.idle.end(), [&](const IdleConnection& idle) { return idle.file == file; });
}

// Runs the passive checkpoint of `file` on one of its idle connections, opened on the
// file as it is on disk now (it never opens the file itself, which could make a file
// someone has just removed). With none idle it waits for the next connection of the file
// to be put back, and stays due for the next commit's check too.
void checkpoint_in_background(const std::string& file, int pages, int last) {
  auto on_disk = file_identity(file);
  std::unique_ptr<SQLite::Database> idle = on_disk ? take_idle_connection(file, *on_disk) : nullptr;
  if (!idle) {
    leave_checkpoint_due(pages, last);
    if (!on_disk) return;
    {
      std::lock_guard guard(waiting_checkpoint_lock);
      waiting_checkpoint = WaitingCheckpoint{file, pages, last};
    }
    // A connection put back since the look above found nothing waiting: without a second
    // look the checkpoint would wait for the one after it, which after a last write never
    // comes, and the log would stay long.
    if (has_idle_connection(file)) run_waiting_checkpoint(file);
    return;
  }
  checkpoint_log(file, idle->getHandle());
  MediaConnection back(idle.release(), *on_disk);  // into the pool again
}

// Hands the checkpoint waiting for a connection of `file` to the blocking pool, now that
// one is idle.
void run_waiting_checkpoint(const std::string& file) {
  std::optional<WaitingCheckpoint> due;
  {
    std::lock_guard guard(waiting_checkpoint_lock);
    if (!waiting_checkpoint || waiting_checkpoint->file != file) return;
    due = std::move(waiting_checkpoint);
    waiting_checkpoint.reset();
  }
  try {
    base::post_blocking([waiting = std::move(*due)] {
      checkpoint_in_background(waiting.file, waiting.pages, waiting.last);
    });
  } catch (const std::exception&) {
    // Still due at the next commit's check.
  }
}

void checkpoint_when_due(sqlite3* handle) {
  const int pages = wal_pages_seen;
  if (pages < kCheckpointPages) return;
  wal_pages_seen = 0;
  int last = wal_pages_at_checkpoint.load();
  if (pages >= last && pages - last < kCheckpointPages) return;
  if (!wal_pages_at_checkpoint.compare_exchange_strong(last, pages)) return;  // another thread checkpoints
  const char* name = sqlite3_db_filename(handle, "main");
  if (name == nullptr || *name == '\0') return;
  std::string file = name;
  try {
    base::post_blocking([file = std::move(file), pages, last] { checkpoint_in_background(file, pages, last); });
  } catch (const std::exception&) {
    leave_checkpoint_due(pages, last);
  }
}

// A new connection to the job database `name`, registered for kept statements: created
// when missing, WAL journal, synchronous NORMAL, a 5 s busy time-out, and the schema
// once per file and process (later openings only compare the file's schema cookie).
Result<std::unique_ptr<SQLite::Database>> open_media_file(const std::string& name) {
  // Checked once per file and process. The jobs live in this file alone: a damaged one
  // is kept aside for inspection and the queue starts empty.
  // Through the layer that writes each commit's log frames in one go (see its header).
  const char* vfs = wal_write_batching_vfs_name();
  (void)persistence::set_aside_damaged_database(name, "the media job queue starts empty in a new file", vfs);
  try {
    auto db = std::make_unique<SQLite::Database>(
        name.c_str(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX, 0, vfs);
    sqlite3_extended_result_codes(db->getHandle(), 1);
    sqlite3_wal_hook(db->getHandle(), &note_wal_pages, nullptr);
    db->setBusyTimeout(5000);
    // The synchronous level belongs to the connection, so every opening sets it.
    db->exec("PRAGMA synchronous = NORMAL");
    // The savepoint of every write step keeps the pages it changes in a journal of its
    // own; in memory, a group of steps never spills that journal to a temporary file.
    // It is only ever needed to undo a step within a live transaction, never to recover
    // the file after a crash (the write-ahead log does that).
    db->exec("PRAGMA temp_store = MEMORY");
    auto prepared = persistence::ensure_database_prepared(*db, name, [](SQLite::Database& opened) -> Result<void> {
      prepare_media_database(opened);
      return {};
    });
    if (!prepared) return fail(prepared.error());
    register_connection(*db);
    return db;
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
  }
}

// The writes of one job database file within the process. They all run on one writer
// connection, whose page cache no other connection's commit empties, and on one thread
// of the file's own, in arrival order: the threads that ask for a write hand their step
// to it and wait for the outcome. SQLite's b-trees, page cache and prepared statements
// then stay in that one thread's processor caches; a step run on whichever thread asked
// for it finds them all in another core's caches and takes three to four times as long
// for the same statements, while every step queued behind it waits.
//
// Steps that queue up while another runs share its transaction: each runs inside a
// savepoint of its own, and the last step of a run of queued ones (or the one that fills
// the group, or an answering one, see `WriteTurn`) is followed by the commit. Every
// step's caller is woken once, when its group has ended, and hears its own outcome.
//
// A step waits for its turn as long as the writer keeps moving: a queue that turns
// over, however long, is no lock held against it. Only a step that sees no turn given
// for SQLite's busy time-out gives up, with SQLite's own text, as it would behind a lock
// that another connection holds. A step that has begun is always waited for: its body
// works on its caller's values.
constexpr std::chrono::milliseconds kWriteTurnLimit{5000};
constexpr std::size_t kGroupLimit = 16;
constexpr const char* kStepSavepoint = "media_job_step";

struct QueuedStep {
  const std::function<Result<void>(SQLite::Database&)>* body = nullptr;
  WriteTurn turn = WriteTurn::kShared;
  std::condition_variable signal;  // its group has ended, or it could not begin
  bool started = false;            // the writer took it from the queue
  bool ended = false;              // its outcome is final
  Result<void> outcome;            // its own result, then the group's when that failed
  std::exception_ptr thrown;       // what its body threw that was no std::exception
};

struct FileWriter {
  std::string file;
  std::mutex lock;
  std::condition_variable work;          // a step was queued while the writer slept
  std::unique_ptr<SQLite::Database> db;  // opened on the first write
  MediaConnectionReturn identity;        // the file `db` was opened on
  std::deque<QueuedStep*> queue;         // waiting for their turn, oldest first
  std::thread::id runner;                // the writer's thread, once started
  bool sleeping = false;                 // the writer waits on `work`
  std::uint64_t turns = 0;               // turns given so far
};

void run_writer(FileWriter& writer);

// The writer of `file`, its thread started on first use. Writers are never destroyed:
// workers may outlive main.
FileWriter& writer_of(const std::string& file) {
  static auto* writers = new std::pair<std::mutex, std::unordered_map<std::string, std::unique_ptr<FileWriter>>>();
  std::lock_guard guard(writers->first);
  auto& writer = writers->second[file];
  if (!writer) {
    auto made = std::make_unique<FileWriter>();
    made->file = file;
    FileWriter* running = made.get();
    std::thread thread([running] { run_writer(*running); });
    {
      std::lock_guard started(running->lock);
      running->runner = thread.get_id();
    }
    thread.detach();
    writer = std::move(made);
  }
  return *writer;
}

// The writer connection on the file as it is on disk now, opened again when the file
// was deleted or replaced since. Only the writer's thread calls it.
Result<void> ready_writer(FileWriter& writer) {
  const std::string& file = writer.file;
  auto on_disk = file_identity(file);
  if (writer.db && on_disk && on_disk->device == writer.identity.device && on_disk->inode == writer.identity.inode) {
    return {};
  }
  close_connection(std::move(writer.db));
  auto opened = open_media_file(file);
  if (!opened) return fail(opened.error());
  auto identity = file_identity(file);
  if (!identity) {
    close_connection(std::move(*opened));
    return fail("media job database " + file + " vanished while it was opened");
  }
  writer.db = std::move(*opened);
  writer.identity = *identity;
  return {};
}

// Runs a statement without parameters, kept prepared for the connection: the writer
// opens and ends a savepoint for every step and a transaction for every group, and
// would otherwise parse their texts again each time.
void exec_kept(SQLite::Database& db, const std::string& text) {
  KeptStatement statement(db, text);
  statement->exec();
}

const std::string kSavepointText = std::string("SAVEPOINT ") + kStepSavepoint;
const std::string kReleaseText = std::string("RELEASE ") + kStepSavepoint;
const std::string kUndoText = std::string("ROLLBACK TO ") + kStepSavepoint + "; RELEASE " + kStepSavepoint;
const std::string kBeginText = "BEGIN IMMEDIATE";
const std::string kCommitText = "COMMIT";

// Runs `body` between `open` and `keep`: on failure or a throw, `undo` is run instead of
// `keep`, and exceptions other than std::exception are passed on after it.
Result<void> run_bracketed(SQLite::Database& db, const std::function<void()>& open,
                           const std::function<void()>& keep, const char* undo,
                           const std::function<Result<void>(SQLite::Database&)>& body) {
  try {
    open();
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
  }
  Result<void> outcome;
  try {
    outcome = body(db);
  } catch (const std::exception& failure) {
    outcome = fail(database_failure(failure));
  } catch (...) {
    (void)db.tryExec(undo);
    throw;
  }
  if (outcome) {
    try {
      keep();
      return {};
    } catch (const std::exception& failure) {
      outcome = fail(database_failure(failure));
    }
  }
  (void)db.tryExec(undo);
  return outcome;
}

// Runs `body` inside a savepoint of the transaction open on `db`: kept when it
// succeeds, undone alone when it fails or throws.
Result<void> run_savepoint(SQLite::Database& db, const std::function<Result<void>(SQLite::Database&)>& body) {
  return run_bracketed(
      db, [&] { exec_kept(db, kSavepointText); }, [&] { exec_kept(db, kReleaseText); }, kUndoText.c_str(), body);
}

// A connection that is no job database connection: its own BEGIN IMMEDIATE.
Result<void> run_own_transaction(SQLite::Database& db, const std::function<Result<void>(SQLite::Database&)>& body) {
  return run_bracketed(
      db, [&] { db.exec("BEGIN IMMEDIATE"); },
      [&] {
        db.exec("COMMIT");
        checkpoint_when_due(db.getHandle());
      },
      "ROLLBACK", body);
}

// Tells a step its outcome is final. The caller holds the writer's lock, so the step's
// caller, which may leave (and its step with it) once it sees the end, sees it only
// after this returns.
void end_step(QueuedStep* step) {
  step->ended = true;
  step->signal.notify_one();
}

// Runs one group on the writer: begins the transaction, runs the queued steps each in
// its savepoint while more are queued (up to the group's limit, or an answering step),
// then commits (or rolls back when SQLite already dropped the transaction) and tells
// every member. Called on the writer's thread with `guard` held and a step queued.
void run_group(FileWriter& writer, std::unique_lock<std::mutex>& guard) {
  guard.unlock();
  Result<void> begun = ready_writer(writer);
  if (begun) {
    try {
      exec_kept(*writer.db, kBeginText);
    } catch (const std::exception& failure) {
      begun = fail(database_failure(failure));
    }
  }
  guard.lock();
  if (!begun) {
    // Only the step whose turn it was hears it, as it would from its own BEGIN.
    QueuedStep* step = writer.queue.front();
    writer.queue.pop_front();
    ++writer.turns;
    step->started = true;
    step->outcome = begun;
    end_step(step);
    return;
  }

  std::vector<QueuedStep*> members;
  std::optional<std::string> lost;
  for (;;) {
    QueuedStep* step = writer.queue.front();
    writer.queue.pop_front();
    ++writer.turns;
    step->started = true;
    guard.unlock();
    try {
      step->outcome = run_savepoint(*writer.db, *step->body);
    } catch (...) {
      step->thrown = std::current_exception();
      step->outcome = fail("the write step threw");
    }
    // SQLite drops the whole transaction on some failures (a full disk, an I/O error):
    // the group's earlier steps are gone with it.
    if (sqlite3_get_autocommit(writer.db->getHandle()) != 0) {
      lost = step->outcome ? std::string("the write transaction was rolled back") : step->outcome.error().message();
    }
    members.push_back(step);
    guard.lock();
    if (lost || writer.queue.empty() || members.size() >= kGroupLimit || step->turn == WriteTurn::kAnswering) break;
  }

  Result<void> ended;
  if (lost) {
    ended = fail(*lost);
  } else {
    guard.unlock();
    try {
      exec_kept(*writer.db, kCommitText);
    } catch (const std::exception& failure) {
      ended = fail(database_failure(failure));
      (void)writer.db->tryExec("ROLLBACK");
    }
    guard.lock();
  }
  for (QueuedStep* member : members) {
    if (!ended && member->outcome) member->outcome = fail(ended.error());
    end_step(member);
  }
  if (!lost) {
    guard.unlock();
    checkpoint_when_due(writer.db->getHandle());
    guard.lock();
  }
}

// The body of the writer's thread: a group whenever steps are queued, forever.
void run_writer(FileWriter& writer) {
  std::unique_lock guard(writer.lock);
  for (;;) {
    // An empty queue puts the writer to sleep until a step is queued: it wakes on the
    // notice, without spending a CPU on watching the queue.
    if (writer.queue.empty()) {
      writer.sleeping = true;
      writer.work.wait(guard, [&] { return !writer.queue.empty(); });
      writer.sleeping = false;
    }
    try {
      run_group(writer, guard);
    } catch (...) {
      // Nothing the group runs throws past it; should anything, the writer goes on with
      // the next group rather than leave every later write waiting.
      if (!guard.owns_lock()) guard.lock();
    }
  }
}

// One step on the file's writer, in a group transaction as the comment of
// `FileWriter` says.
Result<void> run_on_writer(SQLite::Database& own, const std::function<Result<void>(SQLite::Database&)>& body,
                           WriteTurn turn) {
  FileWriter& writer = writer_of(own.getFilename());
  std::unique_lock guard(writer.lock);
  // A write reached from inside a step (the writer's own thread): part of that step.
  if (writer.runner == std::this_thread::get_id()) {
    SQLite::Database& db = *writer.db;
    guard.unlock();
    return run_savepoint(db, body);
  }
  QueuedStep step;
  step.body = &body;
  step.turn = turn;
  writer.queue.push_back(&step);
  if (writer.sleeping) writer.work.notify_one();
  std::uint64_t turns_seen = writer.turns;
  auto deadline = std::chrono::steady_clock::now() + kWriteTurnLimit;
  while (!step.ended) {
    if (step.signal.wait_until(guard, deadline) != std::cv_status::timeout || step.ended) continue;
    if (step.started || writer.turns != turns_seen) {
      turns_seen = writer.turns;
      deadline = std::chrono::steady_clock::now() + kWriteTurnLimit;
      continue;
    }
    std::erase(writer.queue, &step);
    return fail("database is locked");
  }
  guard.unlock();
  if (step.thrown) std::rethrow_exception(step.thrown);
  return step.outcome;
}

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

}  // namespace

Result<std::filesystem::path> media_runtime_root(const AppState& state) {
  auto workspace = workspace::workspace_root(state);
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
    // could see the connection; one that cannot be, or a statement of the caller's still
    // alive, closes it.
    if (sqlite3_get_autocommit(handle) == 0) (void)owned->tryExec("ROLLBACK");
    if (sqlite3_get_autocommit(handle) == 0 || !only_idle_kept_statements(handle)) {
      close_connection(std::move(owned));
      return;
    }
    checkpoint_when_due(handle);
    std::string file = owned->getFilename();
    std::optional<IdleConnection> evicted;
    {
      auto& pool = connection_pool();
      std::lock_guard guard(pool.lock);
      pool.idle.push_back(IdleConnection{file, *this, std::move(owned)});
      if (pool.idle.size() > kIdleConnectionLimit) {
        evicted = std::move(pool.idle.front());
        pool.idle.pop_front();
      }
    }
    if (evicted) close_connection(std::move(evicted->db));
    run_waiting_checkpoint(file);
  } catch (...) {
    // The connection closes as an unpooled one would.
    if (owned) close_connection(std::move(owned));
  }
}

Result<std::filesystem::path> media_job_database_file(const AppState& state) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  return (*workspace / ".vantor" / "media-runtime" / "media_jobs.sqlite").lexically_normal();
}

Result<MediaConnection> open_media_runtime_connection(const AppState& state) {
  auto file = media_job_database_file(state);
  if (!file) return fail(file.error());
  const std::string name = file->string();
  try {
    if (auto on_disk = file_identity(name)) {
      // An idle connection was prepared when it was opened, on this very file (the
      // identity check above): its schema is not read again. A replaced or deleted file
      // gets a fresh connection, prepared as any first opening is.
      if (auto idle = take_idle_connection(name, *on_disk)) return MediaConnection(idle.release(), *on_disk);
    }
    auto root = media_runtime_root(state);
    if (!root) return fail(root.error());
    auto db = open_media_file(name);
    if (!db) return fail(db.error());
    auto identity = file_identity(name);
    if (!identity) {
      close_connection(std::move(*db));
      return fail("media job database " + name + " vanished while it was opened");
    }
    return MediaConnection(db->release(), *identity);
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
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
                                        const std::function<Result<void>(SQLite::Database&)>& body, WriteTurn turn) {
  // Called inside another transaction of `db`, the body becomes a savepoint of it: its
  // own failure undoes only its own writes, and the outer commit decides the rest.
  if (sqlite3_get_autocommit(db.getHandle()) == 0) return run_savepoint(db, body);
  if (!kept_statements_of(db.getHandle())) return run_own_transaction(db, body);
  return run_on_writer(db, body, turn);
}

KeptStatement::KeptStatement(SQLite::Database& db, const std::string& query) {
  if (ConnectionStatements* kept = kept_statements_of(db.getHandle())) {
    auto found = kept->by_query.find(query);
    if (found == kept->by_query.end()) {
      if (kept->by_query.size() < kKeptStatementLimit) {
        auto entry = std::make_shared<KeptStatementEntry>();
        entry->statement = std::make_unique<SQLite::Statement>(db, query);
        found = kept->by_query.emplace(query, std::move(entry)).first;
      }
    } else if (!found->second->in_use) {
      found->second->statement->reset();
      found->second->statement->clearBindings();
    } else {
      found = kept->by_query.end();  // in use further up this very call: one of its own
    }
    if (found != kept->by_query.end()) {
      entry_ = found->second;
      entry_->in_use = true;
      statement_ = entry_->statement.get();
      return;
    }
  }
  own_ = std::make_unique<SQLite::Statement>(db, query);
  statement_ = own_.get();
}

KeptStatement::~KeptStatement() {
  if (!entry_) return;
  try {
    statement_->reset();
  } catch (...) {
    // A statement whose last step failed reports that failure again on reset.
  }
  entry_->in_use = false;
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
    KeptStatement job_row(db_, "SELECT * FROM media_jobs WHERE job_id = ?1");
    job_row->bind(1, std::string(job_id));
    if (!job_row->executeStep()) return std::optional<LoadedJob>();
    auto job = row_to_job(*job_row);
    if (!job) return fail(job.error());

    KeptStatement attempt_row(db_, "SELECT * FROM media_job_attempts WHERE job_id = ?1 AND attempt_no = ?2");
    attempt_row->bind(1, job->job_id);
    attempt_row->bind(2, job->current_attempt_no);
    if (!attempt_row->executeStep()) return fail("attempt missing for job " + std::string(job_id));
    auto attempt = row_to_attempt(*attempt_row);
    if (!attempt) return fail(attempt.error());
    return std::optional<LoadedJob>(LoadedJob{std::move(*job), std::move(*attempt)});
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
  }
}

Result<std::vector<MediaJobArtifactRecord>> MediaJobRowReader::artifacts(std::string_view job_id) {
  try {
    KeptStatement rows(db_,
                       "SELECT * FROM media_job_artifacts WHERE job_id = ?1 ORDER BY created_at ASC, artifact_id ASC");
    rows->bind(1, std::string(job_id));
    std::vector<MediaJobArtifactRecord> artifacts;
    while (rows->executeStep()) {
      auto artifact = row_to_artifact(*rows);
      if (!artifact) return fail(artifact.error());
      artifacts.push_back(std::move(*artifact));
    }
    return artifacts;
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
  }
}

Result<std::int64_t> MediaJobRowReader::artifact_count(std::string_view job_id) {
  try {
    KeptStatement count(db_, "SELECT count(*) FROM media_job_artifacts WHERE job_id = ?1");
    count->bind(1, std::string(job_id));
    count->executeStep();
    return count->getColumn(0).getInt64();
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
  }
}

Result<std::optional<LoadedJob>> load_job_for_status_write(SQLite::Database& db, std::string_view job_id) {
  try {
    KeptStatement kept(db,
                       "SELECT j.status, j.current_attempt_no, a.attempt_id, a.provider_task_id, "
                       "a.provider_status_url, a.next_poll_at FROM media_jobs j LEFT JOIN media_job_attempts a "
                       "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no WHERE j.job_id = ?1");
    SQLite::Statement& row = *kept;
    row.bind(1, std::string(job_id));
    if (!row.executeStep()) return std::optional<LoadedJob>();
    if (row.getColumn(2).isNull()) return fail("attempt missing for job " + std::string(job_id));
    LoadedJob loaded;
    loaded.job.job_id = std::string(job_id);
    loaded.job.status = row.getColumn(0).getString();
    loaded.job.current_attempt_no = row.getColumn(1).getInt64();
    loaded.attempt.job_id = loaded.job.job_id;
    loaded.attempt.attempt_no = loaded.job.current_attempt_no;
    loaded.attempt.attempt_id = row.getColumn(2).getString();
    if (!row.getColumn(3).isNull()) loaded.attempt.provider_task_id = row.getColumn(3).getString();
    if (!row.getColumn(4).isNull()) loaded.attempt.provider_status_url = row.getColumn(4).getString();
    if (!row.getColumn(5).isNull()) loaded.attempt.next_poll_at = row.getColumn(5).getInt64();
    return std::optional<LoadedJob>(std::move(loaded));
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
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

namespace {

// Tries of one insert whose id keeps being taken (by another process writing beside
// this one) before its failure is passed on.
constexpr int kFreshIdTries = 8;

// The newest id of `table` made like `make_id(prefix)`, as its number; nothing when the
// table holds none. Ids of one length compare as their numbers do, and the digits of
// present-day milliseconds keep one length.
std::optional<std::int64_t> newest_id_number(SQLite::Database& db, std::string_view prefix, std::string_view table,
                                             std::string_view column) {
  // The prefix, table and column are this file's own constants, never outside input; the
  // pattern is written into the text so the primary key's index serves the range.
  const std::string id_column(column);
  KeptStatement newest(db, "SELECT max(" + id_column + ") FROM " + std::string(table) + " WHERE " + id_column +
                               " GLOB '" + std::string(prefix) + "-[0-9]*' AND length(" + id_column + ") = ?1");
  newest->bind(1, static_cast<std::int64_t>(prefix.size() + 1 + std::to_string(now_ms()).size()));
  if (!newest->executeStep() || newest->getColumn(0).isNull()) return std::nullopt;
  const std::string text = newest->getColumn(0).getString();
  return parse_i64_decimal(std::string_view(text).substr(prefix.size() + 1));
}

}  // namespace

std::string insert_with_fresh_id(SQLite::Database& db, SQLite::Statement& statement, int id_index,
                                 std::string_view prefix, std::string_view table, std::string_view column) {
  std::string id = make_id(prefix);
  for (int tries = 1;; ++tries) {
    statement.bind(id_index, id);
    try {
      statement.exec();
      return id;
    } catch (const SQLite::Exception& failure) {
      if (failure.getExtendedErrorCode() != SQLITE_CONSTRAINT_PRIMARYKEY || tries >= kFreshIdTries) throw;
    }
    (void)statement.tryReset();  // reports the clash once more
    // Made again past the newest stored id; this run's own later ids meet the stored
    // ones only until its clock passes them.
    const auto newest = newest_id_number(db, prefix, table, column);
    const std::int64_t made = unique_ms();
    id = std::string(prefix) + "-" + std::to_string(newest && *newest >= made ? *newest + 1 : made);
  }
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
  return append_event_text_with_connection(db, job_id, attempt_id, event_type, message, payload_text);
}

Result<void> append_event_text_with_connection(SQLite::Database& db, std::string_view job_id,
                                               const std::optional<std::string>& attempt_id,
                                               std::string_view event_type, std::string_view message,
                                               const std::optional<std::string>& payload_text) {
  try {
    KeptStatement kept(db,
                       "INSERT INTO media_job_events (event_id, job_id, attempt_id, event_type, message, "
                       "payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    SQLite::Statement& insert = *kept;
    insert.bind(2, std::string(job_id));
    bind_text_or_null(insert, 3, attempt_id);
    insert.bind(4, std::string(event_type));
    insert.bind(5, std::string(message));
    bind_text_or_null(insert, 6, payload_text);
    insert.bind(7, now_iso());
    insert_with_fresh_id(db, insert, 1, "media-job-event", "media_job_events", "event_id");
    return {};
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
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
  return insert_artifact_text_with_connection(db, job_id, kind, relative_path, absolute_path, mime_type, preview_url,
                                              metadata_text);
}

Result<void> insert_artifact_text_with_connection(SQLite::Database& db, std::string_view job_id, std::string_view kind,
                                                  const std::optional<std::string>& relative_path,
                                                  const std::optional<std::string>& absolute_path,
                                                  const std::optional<std::string>& mime_type,
                                                  const std::optional<std::string>& preview_url,
                                                  const std::optional<std::string>& metadata_text) {
  try {
    KeptStatement kept(db,
                       "INSERT INTO media_job_artifacts (artifact_id, job_id, kind, relative_path, "
                       "absolute_path, mime_type, preview_url, metadata_json, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    SQLite::Statement& insert = *kept;
    insert.bind(2, std::string(job_id));
    insert.bind(3, std::string(kind));
    bind_text_or_null(insert, 4, relative_path);
    bind_text_or_null(insert, 5, absolute_path);
    bind_text_or_null(insert, 6, mime_type);
    bind_text_or_null(insert, 7, preview_url);
    bind_text_or_null(insert, 8, metadata_text);
    insert.bind(9, now_iso());
    insert_with_fresh_id(db, insert, 1, "media-job-artifact", "media_job_artifacts", "artifact_id");
    return {};
  } catch (const std::exception& failure) {
    return fail(database_failure(failure));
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
