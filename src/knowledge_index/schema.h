#pragma once

// The knowledge catalog database `knowledge_catalog.sqlite` in the catalog folder: its
// complete schema, brought forward before first use in a process (and again whenever the
// file's schema changed or the file was replaced), and the working connections. Every
// catalog operation opens one ready connection, does its work and drops it; the query
// path instead borrows this thread's pooled connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3_stmt;

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge_index::schema {

// Makes sure the catalog folder and the database with every table, index and column
// exist, adding to an older schema what it lacks. Safe to call any number of times.
// Fails with the workspace's error text, the file system's or the database's message.
Result<void> ensure_catalog_ready(const AppState& state);

// A catalog made by the release before this one made each block's normalized text from
// its text when read, by this SQL function (`document_blocks::normalize_text` of the
// text); its block table is written anew with the text stored the first time it is
// prepared. Until then SQLite cannot use that table on a connection without the function,
// so every connection this program opens is given it as it opens.
inline constexpr const char* kNormalizedTextFunction = "knowledge_normalized_text";
// Gives the function to every connection opened from now on. Done as the program starts;
// a program of its own that reads catalogs without this library's start calls it first.
void add_catalog_functions_to_every_connection();

// The schema work of `ensure_catalog_ready` on an open connection to `file`.
Result<void> prepare_catalog(SQLite::Database& db, const std::filesystem::path& file);

// The statements that create the three triggers keeping the substring index of the
// blocks in step with the block table (each "IF NOT EXISTS").
const char* trigram_triggers_sql();

// The statements that drop those three triggers (each "IF EXISTS").
const char* drop_trigram_triggers_sql();

// The statements that create the FTS5 mirror and the substring index of the blocks (each
// "IF NOT EXISTS").
const char* block_text_tables_sql();

// Adds `column` with `declaration` to `table` unless a column of exactly that name exists.
Result<void> ensure_column(SQLite::Database& db, std::string_view table, std::string_view column,
                           std::string_view declaration);

}  // namespace vantor::knowledge_index::schema

namespace vantor::knowledge_index {

// The catalog database's file name in the catalog folder.
inline constexpr const char* kCatalogFileName = "knowledge_catalog.sqlite";

// SQLite's text for a write lock not had within the wait.
inline constexpr const char* kCatalogLockedText = "database is locked";

// How long a catalog connection waits for another's write lock.
inline constexpr int kCatalogWriteWaitMs = 5000;
// The same for a step of a call someone waits on that can be left to the background when
// another write holds the catalog (a build writes its whole block set in one transaction,
// which holds the lock for seconds on a large folder or a busy disk).
inline constexpr int kPromptCatalogWriteWaitMs = 200;

// While one lives, the catalog connections this thread opens or borrows wait only
// `kPromptCatalogWriteWaitMs` for a write lock, and a write that meets a longer one fails
// with "database is locked". Scopes nest.
class PromptCatalogWaits {
 public:
  PromptCatalogWaits();
  ~PromptCatalogWaits();
  PromptCatalogWaits(const PromptCatalogWaits&) = delete;
  PromptCatalogWaits& operator=(const PromptCatalogWaits&) = delete;

 private:
  int previous_;
};

// How long the catalog connections this thread opens or borrows now wait for another's
// write lock: `kCatalogWriteWaitMs`, or less inside a `PromptCatalogWaits`.
int catalog_write_wait();

// A working connection to the catalog database with a 5-second busy time-out; the caller
// owns and drops it. Creates no folder and runs no schema work: callers make the catalog
// ready first. Fails with the workspace's text or SQLite's "unable to open database file".
Result<std::unique_ptr<SQLite::Database>> open_catalog_connection(const AppState& state);

// Hands a leased catalog connection back to this thread's idle connections when it is
// dropped (or closes it, when it holds a transaction or a statement, wrote to the file,
// or the thread has enough idle ones).
struct CatalogConnectionReturn {
  std::string file;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changes_at_lease = 0;
  void operator()(SQLite::Database* db) const;
};

// A ready catalog connection owned by its caller for the length of one operation.
using CatalogConnection = std::unique_ptr<SQLite::Database, CatalogConnectionReturn>;

// `ensure_catalog_ready` followed by `open_catalog_connection`, the start of every
// catalog operation. The connection is the caller's alone and closes when dropped.
Result<CatalogConnection> ready_catalog_connection(const AppState& state);

// The same for the reads of a query, which come many times a second: the connection
// comes from this thread's idle ones when one to the same file is there and goes back
// there when dropped. Opening a connection and reading the catalog's schema anew cost
// more than most of those reads, and a reused connection keeps the pages it read while
// nothing changed them. Writers keep `ready_catalog_connection`: a build relies on its
// connections closing (the last one to close folds the log in).
Result<CatalogConnection> reused_catalog_connection(const AppState& state);

// A ready connection to the catalog file `file` itself, owned by the caller: for a worker
// that keeps the file's path rather than the state it came from.
Result<std::unique_ptr<SQLite::Database>> ready_catalog_file_connection(const std::filesystem::path& file);

// This thread's pooled connection to the catalog, made ready: reused by later calls on
// the same thread until the file is replaced, and handed back when a pool's task ends, for
// the next task on any thread to take up (opened when none is left). The pool owns it;
// the caller uses it only on this thread, leaves no transaction or statement open on it
// and never keeps the pointer past its own call.
Result<SQLite::Database*> pooled_catalog_connection(const AppState& state);

// A statement of `sql` kept prepared with `db`, one of this thread's pooled connections,
// and lent to the caller until `return_kept_statement`: a query's reads are the same
// statements search after search, and preparing them each time costs as much as some of
// the reads. Null when `db` is not a pooled connection of this thread, when the statement
// is lent already, or when the connection keeps enough. Throws the database's exception
// when `sql` does not prepare.
sqlite3_stmt* lend_kept_statement(SQLite::Database& db, const std::string& sql);
// Resets a lent statement, clears its bindings and takes it back.
void return_kept_statement(sqlite3_stmt* statement);

// Once a search is done with this thread's pooled catalog connections: when the process's
// maps of files held well beyond what they held after its first search at the last look,
// every pooled connection lets go of its memory map of the catalog file, which its next
// read makes again, so that the pages searches touched do not add up in every connection.
// This thread's connections join the shared idle ones, and all let go on another thread,
// off the answer's way. What a statement still reads stays mapped.
void let_go_of_pooled_catalog_pages();

// The look at the process's maps of files (a read of its statistics), made after each
// search on another thread: over the allowance, the idle connections let go at once and
// the next search's end hands its thread's connections over to let go too.
void look_at_catalog_maps();

// Closes this thread's pooled and idle catalog connections (for a thread about to give
// up a catalog folder, and for tests).
void drop_pooled_catalog_connections();

// The message of a database failure, without code or prefix; of kind busy when another
// connection held the lock the statement needed.
Error database_error_text(const std::exception& failure);

// Typed reads of a result column: a value of another type (NULL in a required column,
// text in an integer column) is the read's error, worded as the database library words it.
Result<std::string> column_text(SQLite::Statement& row, int index);
Result<std::optional<std::string>> column_optional_text(SQLite::Statement& row, int index);
Result<std::int64_t> column_int(SQLite::Statement& row, int index);
Result<std::optional<std::int64_t>> column_optional_int(SQLite::Statement& row, int index);
// NULL is absent; a REAL is taken as is and an INTEGER converted.
Result<std::optional<double>> column_optional_number(SQLite::Statement& row, int index);

// The error of the first failed read among `reads`, if any.
template <typename... Reads>
std::optional<std::string> first_error(const Reads&... reads) {
  std::optional<std::string> error;
  ((error || reads ? void() : void(error = reads.error().message())), ...);
  return error;
}

// Runs `work` inside "BEGIN IMMEDIATE" … "COMMIT": the write lock is taken (waiting out
// other writers) before `work` reads, so a read-then-write transaction cannot fail at once
// on a snapshot that another writer moved on meanwhile. Any failure (also of the commit)
// rolls the transaction back when the connection is still inside it and returns the first
// error text; database exceptions thrown by `work` become their message.
Result<void> in_immediate_transaction(SQLite::Database& db, const std::function<Result<void>()>& work);

}  // namespace vantor::knowledge_index
