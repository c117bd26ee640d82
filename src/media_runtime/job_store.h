// src/media_runtime/job_store.h
//
// The media job database `media_jobs.sqlite` of the current workspace, in
// `.vantor/media-runtime`. Each operation takes a connection of its own for as long as
// it runs; when it drops it, an idle connection goes back to a small pool of its file
// for the next operation, on whichever thread. No job data is cached in memory: every
// read is the database's. Failures are the workspace's, the file system's or SQLite's
// own texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "media_runtime/job_records.h"
#include "persistence/prepared_databases.h"
#include "state/app_state.h"

namespace SQLite {
class Database;
class Statement;
}

namespace vantor::media_runtime {

// `workspace_root`/.vantor/media-runtime, created with its parents.
Result<std::filesystem::path> media_runtime_root(const AppState& state);

// Gives a dropped connection back to the pool of its file when it is idle (no open
// transaction, no statement left); any other connection is closed.
struct MediaConnectionReturn {
  std::uint64_t device = 0;  // the file the connection was opened on
  std::uint64_t inode = 0;
  void operator()(SQLite::Database* db) const noexcept;
};
using MediaConnection = std::unique_ptr<SQLite::Database, MediaConnectionReturn>;

// A connection to the job database, used by one thread at a time: created when missing,
// WAL journal, synchronous NORMAL, a 5 s busy time-out, the tables (jobs, attempts,
// artifacts, events, and the library's deleted assets) and their indexes, and the
// archive columns added to files that predate them. The tables and
// the upgrade are made once per file and process; later openings only check that the
// file is still that one. A pooled connection is handed out again only while the file
// on disk is still the one it was opened on (a deleted or replaced file gets a fresh
// connection on the new file).
//
// Durability: a committed transaction is in the write-ahead log before the commit
// returns, so it survives the program being killed at any point after; with
// synchronous NORMAL the log is synced at each checkpoint, not each commit, so a power
// cut or OS crash may lose the transactions committed since the last checkpoint (the
// file stays consistent, never half-written).
Result<MediaConnection> open_media_runtime_connection(const AppState& state);

// Where the current workspace's job database is (or would be made).
Result<std::filesystem::path> media_job_database_file(const AppState& state);

// Opens (creating or upgrading) the database and closes it again.
Result<void> ensure_media_runtime_ready(const AppState& state);

// Runs `body` as one all-or-nothing step: its writes commit when it succeeds and are
// undone when it fails or throws, so a kill between two statements of one operation
// never leaves half of it behind, and the call returns only once they are committed
// (or undone). The error is `body`'s or SQLite's text.
//
// Within the process every write of one job database goes through one writer
// connection, whose page cache stays warm because nobody else writes the file, and runs
// on that writer's own thread, in arrival order, rather than the threads meeting in
// SQLite's busy handler; the caller waits meanwhile. Steps that queue up while another
// runs share its transaction: each runs inside a savepoint of its own (a step that
// fails undoes only its own writes, never a neighbour's), and one commit ends them all,
// after which each caller hears its own outcome. `body` gets the connection to write
// on, which is not `db` but the writer's, and must use only that one: inside the step a
// write on another connection of the file would wait for this very transaction. A write
// reached from inside a step (on any connection of the file) becomes a savepoint of that
// step. As `body` runs on the writer's thread, it must not rely on the caller's
// thread-local values, nor take a lock its caller holds. What `body` throws reaches the
// caller. Called inside a transaction the caller opened on `db` itself, `body` runs
// there as a savepoint, on the caller's thread; on a connection that did not come from
// `open_media_runtime_connection`, it runs in a BEGIN IMMEDIATE transaction of that
// connection.
//
// A step of `WriteTurn::kAnswering` is one whose caller answers someone right after
// the commit (a submit's answer). It takes its turn in arrival order like any other,
// but ends its group as soon as its own writes are in instead of waiting for the steps
// queued behind it, which begin a group of their own: one commit more per answer, and
// the answer no longer waits for the workers' steps that came after it. (Letting it
// also go ahead of the queued steps answered faster still, but held the workers back
// while a burst of submits lasted, and the whole burst ended later.)
using persistence::database_failure;

enum class WriteTurn { kShared, kAnswering };
Result<void> with_immediate_transaction(SQLite::Database& db, const std::function<Result<void>(SQLite::Database&)>& body,
                                        WriteTurn turn = WriteTurn::kShared);

// A statement of a job database connection kept prepared for the connection's next
// use of the same text: handed out reset with its bindings cleared, and reset again
// when the handle is dropped so it never holds a read open. A text the connection is
// using already, or a connection that did not come from `open_media_runtime_connection`,
// gets a statement of its own that is finalised with the handle. Preparing throws the
// library's exception, as a `SQLite::Statement` does.
struct KeptStatementEntry;

class KeptStatement {
 public:
  KeptStatement(SQLite::Database& db, const std::string& query);
  ~KeptStatement();
  KeptStatement(const KeptStatement&) = delete;
  KeptStatement& operator=(const KeptStatement&) = delete;

  SQLite::Statement& operator*() const { return *statement_; }
  SQLite::Statement* operator->() const { return statement_; }

 private:
  SQLite::Statement* statement_ = nullptr;
  std::unique_ptr<SQLite::Statement> own_;
  std::shared_ptr<KeptStatementEntry> entry_;
};

// The job with its current attempt; nothing when no job row has `job_id`, and the error
// "attempt missing for job <id>" when the current attempt has no row.
Result<std::optional<LoadedJob>> load_job_with_current_attempt(SQLite::Database& db, std::string_view job_id);

// What a status write on the job goes by, without reading its JSON columns: the job's
// id, status and current attempt number, and that attempt's id, number, provider task
// id, status URL and next poll time; every other field is left empty. Nothing and the
// error as `load_job_with_current_attempt` gives them.
Result<std::optional<LoadedJob>> load_job_for_status_write(SQLite::Database& db, std::string_view job_id);

// The "media_jobs" row the statement stands on, every column read by name.
Result<MediaJobRecord> row_to_job(SQLite::Statement& row);

// The "media_job_attempts" row the statement stands on, each column read under its name
// with `column_prefix` before it (a joined row's aliased attempt columns).
Result<MediaJobAttemptRecord> row_to_attempt(SQLite::Statement& row, std::string_view column_prefix = {});

// The job's artifacts by "created_at", then "artifact_id".
Result<std::vector<MediaJobArtifactRecord>> load_artifacts_for_job(SQLite::Database& db, std::string_view job_id);

// How many artifact rows the job has.
Result<std::int64_t> artifact_count_for_job(SQLite::Database& db, std::string_view job_id);

// The reads above on one connection, for callers that read many jobs in a loop (the
// job lists). Not for use by two threads at once; it must not outlive `db`.
class MediaJobRowReader {
 public:
  explicit MediaJobRowReader(SQLite::Database& db);
  ~MediaJobRowReader();
  MediaJobRowReader(const MediaJobRowReader&) = delete;
  MediaJobRowReader& operator=(const MediaJobRowReader&) = delete;

  Result<std::optional<LoadedJob>> load(std::string_view job_id);
  Result<std::vector<MediaJobArtifactRecord>> artifacts(std::string_view job_id);
  Result<std::int64_t> artifact_count(std::string_view job_id);

 private:
  SQLite::Database& db_;
};

// Runs the prepared insert `statement` into `table` with a fresh `prefix` id (as
// `make_id` makes it) bound to parameter `id_index`, the table's primary key `column`;
// the id stored. Ids carry only the epoch millisecond and a run makes them one
// millisecond apart in a burst, ahead of the clock, so a run that ended moments ago may
// have stored the ids this run makes next: an id that is taken is made again past the
// newest one the table holds, and the insert runs once more. Other failures throw as
// the statement does.
std::string insert_with_fresh_id(SQLite::Database& db, SQLite::Statement& statement, int id_index,
                                 std::string_view prefix, std::string_view table, std::string_view column);

// Appends one "media_job_events" row with a fresh "media-job-event" id.
Result<void> append_event_with_connection(SQLite::Database& db, std::string_view job_id,
                                          const std::optional<std::string>& attempt_id, std::string_view event_type,
                                          std::string_view message, const std::optional<Json>& payload);

// The same with the payload already as its compact JSON text (`json_to_text`), made
// before a write step takes its turn.
Result<void> append_event_text_with_connection(SQLite::Database& db, std::string_view job_id,
                                               const std::optional<std::string>& attempt_id,
                                               std::string_view event_type, std::string_view message,
                                               const std::optional<std::string>& payload_text);

// Adds one "media_job_artifacts" row with a fresh "media-job-artifact" id.
Result<void> insert_artifact_with_connection(SQLite::Database& db, std::string_view job_id, std::string_view kind,
                                             const std::optional<std::string>& relative_path,
                                             const std::optional<std::string>& absolute_path,
                                             const std::optional<std::string>& mime_type,
                                             const std::optional<std::string>& preview_url,
                                             const std::optional<Json>& metadata);

// The same with the metadata already as its compact JSON text.
Result<void> insert_artifact_text_with_connection(SQLite::Database& db, std::string_view job_id, std::string_view kind,
                                                  const std::optional<std::string>& relative_path,
                                                  const std::optional<std::string>& absolute_path,
                                                  const std::optional<std::string>& mime_type,
                                                  const std::optional<std::string>& preview_url,
                                                  const std::optional<std::string>& metadata_text);

// Compact JSON text, keys in ascending byte order.
Result<std::string> json_to_text(const Json& value);

// Nothing for no text, text that is not JSON, or the literal null; else the value.
std::optional<Json> parse_optional_json(const std::optional<std::string>& text);

}  // namespace vantor::media_runtime
