#include "knowledge_index/schema.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "base/async.h"
#include "base/io_error.h"
#include "base/task_end.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/mod.h"
#include "persistence/database_check.h"
#include "persistence/prepared_databases.h"
#include "state/app_state.h"

namespace vantor::knowledge_index {

namespace {

// The journal mode cannot change inside a transaction, so it is set before the schema.
constexpr const char* kCatalogJournalMode = "PRAGMA journal_mode = WAL";

// The page size of a catalog file made anew (one already holding pages keeps its own). A
// block row with its vector text is about 2 KB, so 4 KB pages held one row each and
// stood nearly half empty: the block table took half again the bytes it holds, and a
// build wrote them all twice, into the log and then into the file.
constexpr const char* kNewCatalogPageSize = "PRAGMA page_size = 16384";

// The twelve tables each followed by its indexes. Two indexes stand on columns that
// older databases lack; they are created after the column checks.
// The two keyword indexes of the block texts. A whole-table replace drops and creates
// them anew, which costs far less than deleting every row of them.
// The keyword index reads its columns from the block row of the same rowid instead of
// keeping a copy of them: a row of it is written with its block's values and removed
// while its block row still holds them. (A catalog made before keeps its own copy until
// the next whole replace makes the index anew.)
constexpr const char* kBlockTextTables = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_document_blocks_fts USING fts5(
  block_id UNINDEXED,
  source_id UNINDEXED,
  title,
  text,
  normalized_text,
  relative_path,
  tokenize='unicode61',
  content='knowledge_document_blocks'
);
-- Substring index over the lowered text, title and path of every block, kept in step
-- with the block table by the triggers below. Each column ends in two unit separators so
-- that every character of the text starts a trigram, which lets one- and two-character
-- terms be found through the index vocabulary. It keeps only which rows hold each
-- trigram: its columns are read from the block rows through the view of the schema, no
-- search ranks by it (so no column sizes), and a search asks for the rows holding all
-- trigrams of a term and then keeps those whose text holds the term, so no positions.
-- (A catalog made before keeps its copy and positions until the keyword index rebuild
-- its older format marker asks for, or a whole replace, makes the index anew; the same
-- search answers the same from either.)
CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_document_blocks_trigram USING fts5(
  text,
  title,
  path,
  tokenize='trigram case_sensitive 1',
  content='knowledge_document_blocks_trigram_source',
  content_rowid='block_rowid',
  columnsize=0,
  detail=none
);
)sql";

// The triggers that keep the substring index in step with the block table, row by row.
// A whole-table replace drops them for its length and fills the index in one statement.
// The index keeps no copy of its columns, so a row's trigrams are removed by naming the
// values they were made from, which only the trigger still has once the block row is
// gone or changed. (A catalog whose index keeps its own copy keeps the triggers made
// with it, which remove its rows by rowid, until the index is made anew.)
constexpr const char* kTrigramTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS knowledge_document_blocks_trigram_insert
  AFTER INSERT ON knowledge_document_blocks BEGIN
  INSERT INTO knowledge_document_blocks_trigram (rowid, text, title, path) VALUES (
    new.rowid, lower(new.normalized_text) || char(31, 31), lower(COALESCE(new.title, '')) || char(31, 31),
    lower(new.relative_path) || char(31, 31));
END;
CREATE TRIGGER IF NOT EXISTS knowledge_document_blocks_trigram_delete
  AFTER DELETE ON knowledge_document_blocks BEGIN
  INSERT INTO knowledge_document_blocks_trigram (knowledge_document_blocks_trigram, rowid, text, title, path)
  VALUES ('delete', old.rowid, lower(old.normalized_text) || char(31, 31),
    lower(COALESCE(old.title, '')) || char(31, 31), lower(old.relative_path) || char(31, 31));
END;
CREATE TRIGGER IF NOT EXISTS knowledge_document_blocks_trigram_update
  AFTER UPDATE OF text, normalized_text, title, relative_path ON knowledge_document_blocks BEGIN
  INSERT INTO knowledge_document_blocks_trigram (knowledge_document_blocks_trigram, rowid, text, title, path)
  VALUES ('delete', old.rowid, lower(old.normalized_text) || char(31, 31),
    lower(COALESCE(old.title, '')) || char(31, 31), lower(old.relative_path) || char(31, 31));
  INSERT INTO knowledge_document_blocks_trigram (rowid, text, title, path) VALUES (
    new.rowid, lower(new.normalized_text) || char(31, 31), lower(COALESCE(new.title, '')) || char(31, 31),
    lower(new.relative_path) || char(31, 31));
END;
)sql";

constexpr const char* kDropTrigramTriggers =
    "DROP TRIGGER IF EXISTS knowledge_document_blocks_trigram_insert;"
    "DROP TRIGGER IF EXISTS knowledge_document_blocks_trigram_delete;"
    "DROP TRIGGER IF EXISTS knowledge_document_blocks_trigram_update;";

constexpr const char* kCatalogSchema = R"sql(
CREATE TABLE IF NOT EXISTS knowledge_items (
  item_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  note_type TEXT,
  capture_kind TEXT,
  title TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  author_id TEXT,
  author_url TEXT,
  site_name TEXT,
  source_url TEXT,
  folder_path TEXT,
  root_path TEXT,
  cover_url TEXT,
  thumbnail_url TEXT,
  preview_text TEXT NOT NULL DEFAULT '',
  scope TEXT NOT NULL DEFAULT 'workspace-shared',
  owner_type TEXT,
  owner_id TEXT,
  created_at TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT '',
  language TEXT,
  has_video INTEGER NOT NULL DEFAULT 0,
  has_transcript INTEGER NOT NULL DEFAULT 0,
  tags_json TEXT NOT NULL DEFAULT '[]',
  status TEXT,
  item_hash TEXT NOT NULL DEFAULT '',
  indexed_at TEXT NOT NULL DEFAULT '',
  sample_files_json TEXT NOT NULL DEFAULT '[]',
  file_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_knowledge_items_kind_updated
  ON knowledge_items (kind, updated_at DESC, item_id);
CREATE INDEX IF NOT EXISTS idx_knowledge_items_workspace_updated
  ON knowledge_items (workspace_id, updated_at DESC, item_id);
CREATE TABLE IF NOT EXISTS knowledge_files (
  file_path TEXT PRIMARY KEY,
  item_id TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  role TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_knowledge_files_item_id ON knowledge_files (item_id);
-- A block's id, its document's id and its file's absolute path are nearly always made
-- from its other columns (a source id, a path, a number), so a row stores them only when
-- they are not; the columns of those names read the same either way, in any reader.
CREATE TABLE IF NOT EXISTS knowledge_document_blocks (
  own_block_id TEXT,
  block_id TEXT NOT NULL GENERATED ALWAYS AS (COALESCE(own_block_id, document_id || '#' || block_index)) VIRTUAL,
  own_document_id TEXT,
  document_id TEXT NOT NULL GENERATED ALWAYS AS (COALESCE(own_document_id, source_id || ':' || relative_path)) VIRTUAL,
  source_id TEXT NOT NULL,
  source_name TEXT NOT NULL DEFAULT '',
  root_path TEXT NOT NULL,
  own_absolute_path TEXT,
  absolute_path TEXT NOT NULL GENERATED ALWAYS AS (COALESCE(own_absolute_path, root_path || '/' || relative_path)) VIRTUAL,
  relative_path TEXT NOT NULL,
  file_extension TEXT,
  title TEXT,
  language TEXT,
  content_origin TEXT NOT NULL DEFAULT 'native',
  ocr_confidence REAL,
  jurisdiction TEXT,
  authority TEXT,
  authority_level INTEGER,
  effective_date TEXT,
  expiry_date TEXT,
  document_type TEXT,
  is_superseded INTEGER NOT NULL DEFAULT 0,
  block_index INTEGER NOT NULL,
  line_start INTEGER NOT NULL,
  line_end INTEGER NOT NULL,
  text TEXT NOT NULL,
  normalized_text TEXT NOT NULL,
  semantic_vector_json TEXT NOT NULL DEFAULT '[]',
  visual_unit_id TEXT,
  source_document_id TEXT,
  evidence_refs_json TEXT NOT NULL DEFAULT '[]',
  updated_at TEXT NOT NULL DEFAULT '',
  page INTEGER,
  block_type TEXT NOT NULL DEFAULT '',
  section_path_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_knowledge_document_blocks_source_path
  ON knowledge_document_blocks (source_id, relative_path, block_index);
-- The columns of the substring index as its rows were made from each block row.
CREATE VIEW IF NOT EXISTS knowledge_document_blocks_trigram_source AS SELECT rowid AS block_rowid,
  lower(normalized_text) || char(31, 31) AS text, lower(COALESCE(title, '')) || char(31, 31) AS title,
  lower(relative_path) || char(31, 31) AS path FROM knowledge_document_blocks;
)sql";

constexpr const char* kCatalogSchemaVocab = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_document_blocks_trigram_vocab
  USING fts5vocab(knowledge_document_blocks_trigram, 'row');
)sql";

constexpr const char* kCatalogSchemaRest = R"sql(
CREATE TABLE IF NOT EXISTS knowledge_citation_anchors (
  anchor_id TEXT PRIMARY KEY,
  block_id TEXT NOT NULL,
  document_id TEXT NOT NULL,
  source_id TEXT NOT NULL,
  source_name TEXT NOT NULL DEFAULT '',
  root_path TEXT NOT NULL,
  absolute_path TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  file_extension TEXT,
  title TEXT,
  language TEXT,
  page INTEGER,
  block_type TEXT NOT NULL DEFAULT '',
  section_path_json TEXT NOT NULL DEFAULT '[]',
  char_start INTEGER NOT NULL,
  char_end INTEGER NOT NULL,
  line_start INTEGER NOT NULL,
  line_end INTEGER NOT NULL,
  quote_text TEXT NOT NULL,
  normalized_quote_text TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_knowledge_citation_anchors_block
  ON knowledge_citation_anchors (block_id, char_start);
CREATE INDEX IF NOT EXISTS idx_knowledge_citation_anchors_source
  ON knowledge_citation_anchors (source_id, relative_path, page, char_start);
CREATE TABLE IF NOT EXISTS knowledge_canonical_documents (
  document_id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL,
  absolute_path TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  file_extension TEXT,
  source_type TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  parser_name TEXT NOT NULL,
  parser_version TEXT NOT NULL,
  language TEXT,
  title TEXT,
  content_origin TEXT NOT NULL DEFAULT 'native',
  ocr_average_confidence REAL,
  jurisdiction TEXT,
  authority TEXT,
  authority_level INTEGER,
  effective_date TEXT,
  expiry_date TEXT,
  document_type TEXT,
  is_superseded INTEGER NOT NULL DEFAULT 0,
  canonical_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_knowledge_canonical_documents_source_path
  ON knowledge_canonical_documents (source_id, relative_path);
CREATE INDEX IF NOT EXISTS idx_knowledge_canonical_documents_path_hash
  ON knowledge_canonical_documents (absolute_path, content_hash);
CREATE TABLE IF NOT EXISTS knowledge_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
-- One row while a build of every source is owed (asked for and not yet ended well).
CREATE TABLE IF NOT EXISTS knowledge_unfinished_build (
  build TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  asked_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS knowledge_retrieval_runs (
  run_id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL,
  source_name TEXT,
  query TEXT NOT NULL,
  search_mode TEXT NOT NULL,
  query_profile_json TEXT NOT NULL,
  query_plan_json TEXT NOT NULL,
  evidence_pack_json TEXT NOT NULL,
  total_hits INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_knowledge_retrieval_runs_source_created
  ON knowledge_retrieval_runs (source_id, created_at DESC);
CREATE TABLE IF NOT EXISTS knowledge_retrieval_hits (
  run_id TEXT NOT NULL,
  rank INTEGER NOT NULL,
  block_id TEXT,
  document_id TEXT,
  anchor_ids_json TEXT NOT NULL DEFAULT '[]',
  source_path TEXT,
  page INTEGER,
  snippet TEXT NOT NULL DEFAULT '',
  ranking_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL,
  PRIMARY KEY (run_id, rank)
);
CREATE INDEX IF NOT EXISTS idx_knowledge_retrieval_hits_block ON knowledge_retrieval_hits (block_id);
CREATE TABLE IF NOT EXISTS knowledge_index_errors (
  path TEXT PRIMARY KEY,
  message TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS knowledge_visual_units (
  unit_id TEXT PRIMARY KEY,
  document_id TEXT NOT NULL,
  source_document_id TEXT NOT NULL,
  source_id TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  absolute_path TEXT NOT NULL,
  unit_kind TEXT NOT NULL,
  page_number INTEGER,
  page_count INTEGER,
  mime_type TEXT,
  content_hash TEXT NOT NULL DEFAULT '',
  rendered_image_hash TEXT,
  manifest_json TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'indexed',
  retry_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  next_retry_at TEXT,
  schema_version TEXT,
  provider TEXT,
  model TEXT,
  prompt_version TEXT,
  config_signature TEXT,
  payload_policy_version TEXT,
  indexed_at TEXT,
  last_attempted_at TEXT,
  updated_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_knowledge_visual_units_source
  ON knowledge_visual_units (source_id, source_document_id, page_number);
CREATE TABLE IF NOT EXISTS knowledge_visual_evidence (
  evidence_id TEXT PRIMARY KEY,
  unit_id TEXT NOT NULL,
  source_document_id TEXT NOT NULL,
  document_id TEXT NOT NULL,
  block_id TEXT,
  projection_id TEXT,
  page_number INTEGER,
  bbox_json TEXT,
  label TEXT,
  text TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_knowledge_visual_evidence_unit
  ON knowledge_visual_evidence (unit_id, page_number);
)sql";

// One step after the tables exist: a column to make sure of, or (no column) an index
// that needs the columns checked before it.
struct SchemaStep {
  const char* table;
  const char* column;
  const char* declaration;
};

constexpr SchemaStep kColumnChecks[] = {
    {"knowledge_document_blocks", "page", "INTEGER"},
    {"knowledge_document_blocks", "block_type", "TEXT NOT NULL DEFAULT ''"},
    {"knowledge_document_blocks", "section_path_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"knowledge_document_blocks", "semantic_vector_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"knowledge_document_blocks", "visual_unit_id", "TEXT"},
    {"knowledge_visual_units", "status", "TEXT NOT NULL DEFAULT 'indexed'"},
    {"knowledge_visual_units", "retry_count", "INTEGER NOT NULL DEFAULT 0"},
    {"knowledge_visual_units", "last_error", "TEXT"},
    {"knowledge_visual_units", "next_retry_at", "TEXT"},
    {"knowledge_visual_units", "schema_version", "TEXT"},
    {"knowledge_visual_units", "provider", "TEXT"},
    {"knowledge_visual_units", "model", "TEXT"},
    {"knowledge_visual_units", "prompt_version", "TEXT"},
    {"knowledge_visual_units", "config_signature", "TEXT"},
    {"knowledge_visual_units", "payload_policy_version", "TEXT"},
    {"knowledge_visual_units", "indexed_at", "TEXT"},
    {"knowledge_visual_units", "last_attempted_at", "TEXT"},
    {nullptr, nullptr,
     "CREATE INDEX IF NOT EXISTS idx_knowledge_visual_units_status "
     "ON knowledge_visual_units (status, next_retry_at)"},
    {"knowledge_document_blocks", "source_document_id", "TEXT"},
    {"knowledge_document_blocks", "evidence_refs_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"knowledge_document_blocks", "content_origin", "TEXT NOT NULL DEFAULT 'native'"},
    {"knowledge_document_blocks", "ocr_confidence", "REAL"},
    {"knowledge_document_blocks", "jurisdiction", "TEXT"},
    {"knowledge_document_blocks", "authority", "TEXT"},
    {"knowledge_items", "scope", "TEXT NOT NULL DEFAULT 'workspace-shared'"},
    {"knowledge_items", "owner_type", "TEXT"},
    {"knowledge_items", "owner_id", "TEXT"},
    {"knowledge_items", "author_id", "TEXT"},
    {"knowledge_items", "author_url", "TEXT"},
    {nullptr, nullptr,
     "CREATE INDEX IF NOT EXISTS idx_knowledge_items_owner_scope "
     "ON knowledge_items (workspace_id, scope, owner_type, owner_id, updated_at DESC)"},
    {"knowledge_document_blocks", "authority_level", "INTEGER"},
    {"knowledge_document_blocks", "effective_date", "TEXT"},
    {"knowledge_document_blocks", "expiry_date", "TEXT"},
    {"knowledge_document_blocks", "document_type", "TEXT"},
    {"knowledge_document_blocks", "is_superseded", "INTEGER NOT NULL DEFAULT 0"},
    {"knowledge_canonical_documents", "content_origin", "TEXT NOT NULL DEFAULT 'native'"},
    {"knowledge_canonical_documents", "ocr_average_confidence", "REAL"},
    {"knowledge_canonical_documents", "jurisdiction", "TEXT"},
    {"knowledge_canonical_documents", "authority", "TEXT"},
    {"knowledge_canonical_documents", "authority_level", "INTEGER"},
    {"knowledge_canonical_documents", "effective_date", "TEXT"},
    {"knowledge_canonical_documents", "expiry_date", "TEXT"},
    {"knowledge_canonical_documents", "document_type", "TEXT"},
    {"knowledge_canonical_documents", "is_superseded", "INTEGER NOT NULL DEFAULT 0"},
};

// The busy wait of the catalog connections this thread opens or borrows now.
thread_local int catalog_write_wait_ms = kCatalogWriteWaitMs;

void normalized_text_function(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  const std::string normalized =
      document_blocks::normalize_text(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(values[0]))));
  sqlite3_result_text(context, normalized.data(), static_cast<int>(normalized.size()), SQLITE_TRANSIENT);
}

int add_normalized_text_function(sqlite3* db, char** /*error*/, const sqlite3_api_routines* /*api*/) {
  return sqlite3_create_function_v2(db, schema::kNormalizedTextFunction, 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    normalized_text_function, nullptr, nullptr, nullptr);
}

// The system's error of the last file operation SQLite failed on this thread, as its log
// line gives it ("os_unix.c:LINE: (ERRNO) call(path) - text"): a full disk met while the
// log's index grows or a file is synced is said by SQLite as "disk I/O error".
thread_local int last_system_error = 0;

void note_system_error(void*, int code, const char* message) {
  if ((code & 0xFF) != SQLITE_IOERR && (code & 0xFF) != SQLITE_FULL) return;
  const char* number = message != nullptr ? std::strstr(message, ": (") : nullptr;
  if (number != nullptr) last_system_error = std::atoi(number + 3);
}

// Every connection this process opens gets the function, the damage check's and any
// other reader's of a catalog file too: without it SQLite cannot use the block table.
// Adding it starts SQLite, which takes its settings only before: the log line that gives
// each thread the system's error of a failed file operation is set first.
const bool kFunctionForEveryConnection = [] {
  sqlite3_config(SQLITE_CONFIG_LOG, note_system_error, nullptr);
  schema::add_catalog_functions_to_every_connection();
  return true;
}();

Result<std::unique_ptr<SQLite::Database>> open_catalog_file(const std::filesystem::path& file, int flags) {
  // Checked once per file and process; a damaged catalog makes way for a new one, which
  // the next build fills from the workspace files.
  if ((flags & SQLite::OPEN_CREATE) != 0) {
    (void)persistence::set_aside_damaged_database(file, "a new catalog is built from the knowledge files");
  }
  try {
    // One thread uses a connection at a time, so SQLite's own per-connection mutex is off.
    auto db = std::make_unique<SQLite::Database>(file.string(), flags | SQLite::OPEN_NOMUTEX | SQLite::OPEN_URI);
    db->setBusyTimeout(catalog_write_wait_ms);
    // The catalog is in WAL mode, where this still survives a crash of the program; it
    // spares a disk flush on every commit (a fresh catalog's set-up made a hundred).
    db->exec("PRAGMA synchronous = NORMAL");
    return db;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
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

std::unexpected<Error> wrong_type(const SQLite::Column& column, int index) {
  return fail(fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(column.getType()),
                          index, column.getName()));
}

}  // namespace

Result<std::string> column_text(SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.getType() != SQLITE_TEXT) return wrong_type(column, index);
  return column.getString();
}

Result<std::optional<std::string>> column_optional_text(SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.isNull()) return std::optional<std::string>();
  if (column.getType() != SQLITE_TEXT) return wrong_type(column, index);
  return std::optional<std::string>(column.getString());
}

Result<std::int64_t> column_int(SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.getType() != SQLITE_INTEGER) return wrong_type(column, index);
  return column.getInt64();
}

Result<std::optional<std::int64_t>> column_optional_int(SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.isNull()) return std::optional<std::int64_t>();
  if (column.getType() != SQLITE_INTEGER) return wrong_type(column, index);
  return std::optional<std::int64_t>(column.getInt64());
}

Result<std::optional<double>> column_optional_number(SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.isNull()) return std::optional<double>();
  if (column.getType() == SQLITE_INTEGER || column.getType() == SQLITE_FLOAT) {
    return std::optional<double>(column.getDouble());
  }
  return wrong_type(column, index);
}



namespace {

Error database_error_words(const std::exception& failure, const SQLite::Exception* database) {
  int code = database ? (database->getErrorCode() & 0xFF) : SQLITE_OK;
  if (code == SQLITE_IOERR && (last_system_error == ENOSPC || last_system_error == EDQUOT)) code = SQLITE_FULL;
  if (code == SQLITE_IOERR && last_system_error == EROFS) code = SQLITE_READONLY;
  // A disk that is full, failing or read-only is said as such, SQLite's own words kept
  // beside it; the catalog itself is whole.
  switch (code) {
    case SQLITE_FULL:
      return Error(fmt::format("磁盘空间已满，知识库目录无法写入（{}）", failure.what()));
    case SQLITE_IOERR:
      return Error(fmt::format("磁盘读写出错，知识库目录无法写入（{}）", failure.what()));
    case SQLITE_READONLY:
      return Error(fmt::format("知识库目录所在的磁盘只读，无法写入（{}）", failure.what()));
    default:
      break;
  }
  return Error(failure.what(), code == SQLITE_BUSY || code == SQLITE_LOCKED ? ErrorKind::busy : ErrorKind::other);
}

}  // namespace

Error database_error_text(const std::exception& failure) {
  const auto* database = dynamic_cast<const SQLite::Exception*>(&failure);
  Error told = database_error_words(failure, database);
  if (database == nullptr) return told;
  // SQLite's own code kept, for the callers that tell a failing disk by it.
  return told.with_facts([&](ErrorFacts& facts) { facts.sqlite_code = database->getExtendedErrorCode(); });
}

PromptCatalogWaits::PromptCatalogWaits() : previous_(catalog_write_wait_ms) {
  catalog_write_wait_ms = std::min(catalog_write_wait_ms, kPromptCatalogWriteWaitMs);
}

PromptCatalogWaits::~PromptCatalogWaits() { catalog_write_wait_ms = previous_; }

int catalog_write_wait() { return catalog_write_wait_ms; }

Result<std::unique_ptr<SQLite::Database>> open_catalog_connection(const AppState& state) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  return open_catalog_file(*root / kCatalogFileName, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
}

namespace {

// The catalog file in the catalog folder `root`.
std::filesystem::path catalog_file_in(const std::filesystem::path& root) {
  return (root / kCatalogFileName).lexically_normal();
}

Result<void> make_catalog_folder(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(os_error(error));
  return {};
}

// The catalog file of `state`, its folder created.
Result<std::filesystem::path> catalog_file_made(const AppState& state) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  if (auto made = make_catalog_folder(*root); !made) return fail(made.error());
  return catalog_file_in(*root);
}

// Which file a path names now: a file deleted and written again, or renamed over, is
// another file even under the same name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Statements kept prepared with a pooled connection, by their text; each is lent to one
// reader at a time.
struct KeptStatements {
  struct Kept {
    sqlite3_stmt* statement = nullptr;
    bool lent = false;
  };
  std::unordered_map<std::string, Kept> by_sql;
  // The file's schema cookie, asked each time the connection is handed out.
  sqlite3_stmt* schema_cookie = nullptr;
  KeptStatements() = default;
  KeptStatements(const KeptStatements&) = delete;
  KeptStatements& operator=(const KeptStatements&) = delete;
  ~KeptStatements() {
    for (auto& [sql, kept] : by_sql) sqlite3_finalize(kept.statement);
    sqlite3_finalize(schema_cookie);
  }
};


// A connection's statements are few and fixed: more than this many texts means they are
// made up per call, and those are not kept.
constexpr std::size_t kKeptStatementsPerConnection = 64;

struct PooledConnection {
  std::unique_ptr<SQLite::Database> db;
  FileIdentity identity;
  // Finalized before the connection closes (members end in reverse order).
  std::unique_ptr<KeptStatements> statements = std::make_unique<KeptStatements>();
};

// This thread's open catalog connections by file, for the task it runs. A connection is
// used by one thread at a time: when a pool's task ends, its thread hands its connections
// back to `shared_idle` for the next task on any thread to take up, and one kept by a
// thread that runs no such tasks is dropped when its thread ends.
std::unordered_map<std::string, PooledConnection>& thread_pool() {
  thread_local std::unordered_map<std::string, PooledConnection> pool;
  return pool;
}

// The connections handed back, by file, the latest last. A connection keeps its own
// memory map of the file, and the pages a search touched stay in it: kept per thread,
// every worker that ever ran a part of a search held the catalog's hot pages once more
// (the process grew by about a gigabyte over a hundred searches of 20,000 documents).
// Taking the latest handed back first keeps the same few connections, the ones a search's
// parallel parts need, in use search after search.
struct SharedIdle {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<PooledConnection>> by_file;
  bool gone = false;
  ~SharedIdle() {
    std::unordered_map<std::string, std::vector<PooledConnection>> closing;
    {
      std::lock_guard lock(mutex);
      gone = true;
      closing.swap(by_file);
    }
  }
};

SharedIdle& shared_idle() {
  static SharedIdle idle;
  return idle;
}

// A search's parallel parts and a build beside it: the rest are closed.
constexpr std::size_t kSharedIdlePerFile = 6;

// Puts `pooled` last among the idle connections of `file`, under the pool's lock; the
// oldest beyond the limit goes to `closing`, to close outside the lock.
void keep_idle(SharedIdle& idle, const std::string& file, PooledConnection pooled,
               std::vector<PooledConnection>& closing) {
  auto& kept = idle.by_file[file];
  kept.push_back(std::move(pooled));
  if (kept.size() > kSharedIdlePerFile) {
    closing.push_back(std::move(kept.front()));
    kept.erase(kept.begin());
  }
}

// A connection fit to hand to another task: no transaction or statement left open.
bool fit_to_share(const PooledConnection& pooled) {
  sqlite3* handle = pooled.db->getHandle();
  if (sqlite3_get_autocommit(handle) == 0) return false;
  for (const auto& [sql, kept] : pooled.statements->by_sql) {
    if (kept.lent) return false;
  }
  for (sqlite3_stmt* open = sqlite3_next_stmt(handle, nullptr); open != nullptr;
       open = sqlite3_next_stmt(handle, open)) {
    if (sqlite3_stmt_busy(open)) return false;
  }
  return true;
}

// The pages of mapped files this process may hold beyond what it held after its first
// search, before its idle catalog connections let go of their maps. A search of a large
// catalog maps tens of megabytes of it, different ones from one search to the next, and
// each connection's map grew towards the whole file; letting go costs the searches after
// it about as much again as a search (their parts fault the pages in anew), so it is done
// only once the maps hold this much more, not on a count of uses.
constexpr long kMappedPagesAllowed = (96L << 20) / 4096;

// The process's resident pages of mapped files (and shared memory), in 4 KiB pages, or
// nothing when the system does not tell.
std::optional<long> mapped_resident_pages() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  long size = 0, resident = 0, shared = 0;
  if (std::sscanf(text, "%ld %ld %ld", &size, &resident, &shared) != 3) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? shared * (page / 4096) : shared;
}

// Whether the maps of mapped files now hold more than allowed beyond the first look.
bool mapped_pages_over_allowance() {
  static const std::optional<long> first = mapped_resident_pages();
  if (!first) return false;
  const auto now = mapped_resident_pages();
  return now && *now > *first + kMappedPagesAllowed;
}

// Drops a connection's memory map of its catalog file between its uses; it is made again
// at its next read (the pages come back from the system's cache, many at each fault,
// without a copy). Pages a statement still reads stay mapped.
void let_go_of_pages(PooledConnection& pooled) {
  sqlite3* handle = pooled.db->getHandle();
  sqlite3_int64 limit = -1;
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_MMAP_SIZE, &limit) != SQLITE_OK || limit <= 0) return;
  sqlite3_int64 none = 0;
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_MMAP_SIZE, &none);
  sqlite3_file_control(handle, "main", SQLITE_FCNTL_MMAP_SIZE, &limit);
}

void hand_back_thread_connections() {
  auto& pool = thread_pool();
  if (pool.empty()) return;
  std::vector<PooledConnection> closing;
  std::vector<bool> fit;
  fit.reserve(pool.size());
  for (auto& [file, pooled] : pool) {
    fit.push_back(fit_to_share(pooled));
  }
  auto& idle = shared_idle();
  {
    std::lock_guard lock(idle.mutex);
    std::size_t place = 0;
    for (auto& [file, pooled] : pool) {
      if (idle.gone || !fit[place++]) {
        closing.push_back(std::move(pooled));
        continue;
      }
      keep_idle(idle, file, std::move(pooled), closing);
    }
  }
  pool.clear();
  // `closing` closes its connections here, outside the lock.
}

// The latest connection handed back for `file` that is still of the file there now.
std::optional<PooledConnection> take_shared_connection(const std::string& file, const FileIdentity& identity) {
  std::vector<PooledConnection> closing;
  std::optional<PooledConnection> taken;
  auto& idle = shared_idle();
  std::lock_guard lock(idle.mutex);
  auto found = idle.by_file.find(file);
  if (found == idle.by_file.end()) return std::nullopt;
  auto& kept = found->second;
  while (!kept.empty() && !taken) {
    PooledConnection candidate = std::move(kept.back());
    kept.pop_back();
    if (candidate.identity == identity) {
      taken.emplace(std::move(candidate));
    } else {
      closing.push_back(std::move(candidate));  // of a file since replaced
    }
  }
  return taken;
}

[[maybe_unused]] const bool hands_back_connections = [] {
  base::on_every_task_end(&hand_back_thread_connections);
  return true;
}();

// The schema cookie of a pooled connection's file, through the statement kept with it;
// nothing when it cannot be read, which the full check then reports.
std::optional<std::int64_t> kept_schema_cookie(PooledConnection& pooled) {
  sqlite3* handle = pooled.db->getHandle();
  sqlite3_stmt*& statement = pooled.statements->schema_cookie;
  if (statement == nullptr &&
      sqlite3_prepare_v3(handle, "PRAGMA schema_version", -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
          SQLITE_OK) {
    sqlite3_finalize(statement);
    statement = nullptr;
    return std::nullopt;
  }
  std::optional<std::int64_t> cookie;
  if (sqlite3_step(statement) == SQLITE_ROW) cookie = sqlite3_column_int64(statement, 0);
  // Reset at once: the read it took ends with it.
  sqlite3_reset(statement);
  return cookie;
}

}  // namespace

namespace {

// This thread's idle leased connections by file, for `ready_catalog_connection`. Held
// through a plain pointer that the thread's exit clears, so that a lease dropped while
// the thread's other objects end never meets a destroyed pool.
using IdleConnections = std::unordered_map<std::string, std::vector<PooledConnection>>;
thread_local IdleConnections* idle_connections = nullptr;

struct IdleConnectionsOwner {
  ~IdleConnectionsOwner() {
    delete idle_connections;
    idle_connections = nullptr;
  }
};

IdleConnections& idle_pool() {
  thread_local IdleConnectionsOwner owner;
  if (idle_connections == nullptr) idle_connections = new IdleConnections();
  return *idle_connections;
}

// A thread keeps this many idle connections per file: enough for the nested operations
// of one call, few enough to leave descriptors to everyone else.
constexpr std::size_t kIdleConnectionsPerFile = 4;

}  // namespace

void CatalogConnectionReturn::operator()(SQLite::Database* db) const {
  std::unique_ptr<SQLite::Database> owned(db);
  if (!owned || file.empty() || idle_connections == nullptr) return;
  sqlite3* handle = owned->getHandle();
  if (sqlite3_get_autocommit(handle) == 0 || sqlite3_next_stmt(handle, nullptr) != nullptr) return;
  // A connection that wrote is closed as before: the last one to close checkpoints the
  // log and removes it, which the build's long run of writes relies on to keep it short.
  if (sqlite3_total_changes64(handle) != changes_at_lease) return;
  auto& idle = (*idle_connections)[file];
  if (idle.size() >= kIdleConnectionsPerFile) return;
  idle.push_back(PooledConnection{std::move(owned), FileIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)}});
}

Result<std::unique_ptr<SQLite::Database>> ready_catalog_file_connection(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail(os_error(error));
  auto db = open_catalog_file(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  if (!db) return fail(db.error());
  if (auto ready = schema::prepare_catalog(**db, file); !ready) return fail(ready.error());
  return db;
}

Result<CatalogConnection> ready_catalog_connection(const AppState& state) {
  // The schema is checked on the connection handed out, so readying costs no second one.
  auto file = catalog_file_made(state);
  if (!file) return fail(file.error());
  auto db = open_catalog_file(*file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  if (!db) return fail(db.error());
  if (auto ready = schema::prepare_catalog(**db, *file); !ready) return fail(ready.error());
  return CatalogConnection(db->release());
}

Result<CatalogConnection> reused_catalog_connection(const AppState& state) {
  auto file = catalog_file_made(state);
  if (!file) return fail(file.error());
  const std::string key = file->string();
  auto& idle = idle_pool();
  auto identity = identity_of(*file);
  std::unique_ptr<SQLite::Database> db;
  if (auto found = idle.find(key); found != idle.end()) {
    auto& connections = found->second;
    while (!connections.empty()) {
      PooledConnection candidate = std::move(connections.back());
      connections.pop_back();
      // A connection to a file since replaced (set aside, renamed over) is closed.
      if (identity && *identity == candidate.identity) {
        db = std::move(candidate.db);
        break;
      }
    }
  }
  if (!db) {
    auto opened = open_catalog_file(*file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (!opened) return fail(opened.error());
    db = std::move(*opened);
    identity = identity_of(*file);
  }
  // A connection kept from another call waits as this one does.
  sqlite3_busy_timeout(db->getHandle(), catalog_write_wait_ms);
  if (auto ready = schema::prepare_catalog(*db, *file); !ready) return fail(ready.error());
  CatalogConnectionReturn back;
  if (identity) {
    back = CatalogConnectionReturn{key, static_cast<std::uint64_t>(identity->device),
                                   static_cast<std::uint64_t>(identity->inode),
                                   sqlite3_total_changes64(db->getHandle())};
  }
  return CatalogConnection(db.release(), std::move(back));
}

Result<SQLite::Database*> pooled_catalog_connection(const AppState& state) {
  // Every part of a search takes its connection here, so a connection kept for a file
  // that is still there costs a look at the file and its schema cookie, nothing more:
  // the folder is made, and the schema checked in full, only when that is not so.
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  const std::filesystem::path file = catalog_file_in(*root);
  auto& pool = thread_pool();
  const std::string& key = file.native();
  auto found = pool.find(key);
  auto identity = identity_of(file);
  if (found != pool.end() && (!identity || !(*identity == found->second.identity) ||
                              sqlite3_get_autocommit(found->second.db->getHandle()) == 0)) {
    // The file was replaced (or a caller left a transaction open): start afresh.
    pool.erase(found);
    found = pool.end();
  }
  if (found == pool.end() && identity) {
    if (auto shared = take_shared_connection(key, *identity)) found = pool.emplace(key, std::move(*shared)).first;
  }
  if (found == pool.end()) {
    if (auto made = make_catalog_folder(*root); !made) return fail(made.error());
    auto db = open_catalog_file(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (!db) return fail(db.error());
    identity = identity_of(file);
    if (!identity) return fail("the catalog file vanished while it was opened");
    found = pool.emplace(key, PooledConnection{std::move(*db), *identity}).first;
  }
  sqlite3_busy_timeout(found->second.db->getHandle(), catalog_write_wait_ms);
  if (const auto cookie = kept_schema_cookie(found->second);
      cookie && persistence::database_known_prepared(key, *cookie)) {
    return found->second.db.get();
  }
  if (auto ready = schema::prepare_catalog(*found->second.db, file); !ready) {
    pool.erase(found);
    return fail(ready.error());
  }
  return found->second.db.get();
}

sqlite3_stmt* lend_kept_statement(SQLite::Database& db, const std::string& sql) {
  for (auto& [file, pooled] : thread_pool()) {
    if (pooled.db.get() != &db) continue;
    auto& kept = pooled.statements->by_sql;
    if (auto found = kept.find(sql); found != kept.end()) {
      if (found->second.lent) return nullptr;
      found->second.lent = true;
      return found->second.statement;
    }
    if (kept.size() >= kKeptStatementsPerConnection) return nullptr;
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db.getHandle(), sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(statement);
      throw SQLite::Exception(db.getHandle(), rc);
    }
    kept.emplace(sql, KeptStatements::Kept{statement, true});
    return statement;
  }
  return nullptr;
}

void return_kept_statement(sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  for (auto& [file, pooled] : thread_pool()) {
    for (auto& [sql, kept] : pooled.statements->by_sql) {
      if (kept.statement == statement) {
        kept.lent = false;
        return;
      }
    }
  }
}

namespace {

// Set by the look at the maps after a search when they hold more than allowed; taken by
// the end of the next search, whose connections then go to the shared pool to let go there
// (the idle ones let go with the look).
std::atomic<bool> maps_over_allowance{false};

// Each idle connection in turn lets go of its map, taken out of the pool while it does so
// that a search starting meanwhile finds the others.
void let_go_of_idle_pages() {
  auto& idle = shared_idle();
  std::vector<std::pair<std::string, std::size_t>> counts;
  {
    std::lock_guard lock(idle.mutex);
    if (idle.gone) return;
    for (const auto& [file, connections] : idle.by_file) counts.emplace_back(file, connections.size());
  }
  for (const auto& [file, count] : counts) {
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<PooledConnection> one;
      {
        std::lock_guard lock(idle.mutex);
        if (idle.gone) return;
        auto& kept = idle.by_file[file];
        if (kept.empty()) break;
        // Taken from the front and put back at the end, so that each is taken once.
        one.emplace(std::move(kept.front()));
        kept.erase(kept.begin());
      }
      let_go_of_pages(*one);
      std::vector<PooledConnection> closing;
      std::lock_guard lock(idle.mutex);
      if (idle.gone) {
        closing.push_back(std::move(*one));
        return;
      }
      keep_idle(idle, file, std::move(*one), closing);
    }
  }
}

}  // namespace

void let_go_of_pooled_catalog_pages() {
  // The letting go (unmapping tens of megabytes) runs on another thread, beside this
  // search's answer: when the last look found the maps over the allowance, this thread's
  // connections join the shared idle ones, which all let go there, and this thread takes
  // one back at its next search.
  if (maps_over_allowance.exchange(false)) {
    // One a statement still holds (a search that failed part-way) stays, and lets go here.
    auto& pool = thread_pool();
    auto& idle = shared_idle();
    std::vector<PooledConnection> closing;
    for (auto at = pool.begin(); at != pool.end();) {
      if (!fit_to_share(at->second)) {
        let_go_of_pages(at->second);
        ++at;
        continue;
      }
      std::lock_guard lock(idle.mutex);
      if (idle.gone) {
        let_go_of_pages(at->second);
        ++at;
        continue;
      }
      keep_idle(idle, at->first, std::move(at->second), closing);
      at = pool.erase(at);
    }
    base::post(&let_go_of_idle_pages);
  }
}

void look_at_catalog_maps() {
  if (!mapped_pages_over_allowance()) return;
  // The idle connections let go here at once; those of the searching threads at their
  // next search's end.
  maps_over_allowance = true;
  let_go_of_idle_pages();
}

void drop_pooled_catalog_connections() {
  thread_pool().clear();
  std::unordered_map<std::string, std::vector<PooledConnection>> closing;
  {
    auto& idle = shared_idle();
    std::lock_guard lock(idle.mutex);
    closing.swap(idle.by_file);
  }
  if (idle_connections != nullptr) idle_connections->clear();
}

namespace {

Result<void> in_transaction(SQLite::Database& db, const char* begin, const std::function<Result<void>()>& work) {
  Result<void> outcome;
  try {
    db.exec(begin);
    outcome = work();
    if (outcome) db.exec("COMMIT");
  } catch (const std::exception& failure) {
    outcome = fail(database_error_text(failure));
  }
  if (!outcome && sqlite3_get_autocommit(db.getHandle()) == 0) {
    try {
      db.exec("ROLLBACK");
    } catch (const std::exception&) {
      // The first error is the one worth reporting.
    }
  }
  return outcome;
}

}  // namespace

Result<void> in_immediate_transaction(SQLite::Database& db, const std::function<Result<void>()>& work) {
  return in_transaction(db, "BEGIN IMMEDIATE", work);
}

}  // namespace vantor::knowledge_index

namespace vantor::knowledge_index::schema {

void add_catalog_functions_to_every_connection() {
  // SQLite adds an entry point once however often it is given.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(add_normalized_text_function));
}

const char* trigram_triggers_sql() { return kTrigramTriggers; }
const char* drop_trigram_triggers_sql() { return kDropTrigramTriggers; }
const char* block_text_tables_sql() { return kBlockTextTables; }

namespace {

// The column names of `table`, in order, generated ones included, from
// "PRAGMA table_xinfo(…)". Throws the database's exception.
std::vector<std::string> table_columns(SQLite::Database& db, std::string_view table) {
  std::vector<std::string> names;
  SQLite::Statement columns(db, "PRAGMA table_xinfo(" + std::string(table) + ")");
  while (columns.executeStep()) names.push_back(columns.getColumn(1).getString());
  return names;
}

// Adds the column unless one of exactly that name is in `known`, which then lists it.
Result<void> add_missing_column(SQLite::Database& db, std::string_view table, std::string_view column,
                                std::string_view declaration, std::vector<std::string>& known) {
  for (const auto& name : known) {
    if (name == column) return {};
  }
  try {
    db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
            std::string(declaration));
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  known.emplace_back(column);
  return {};
}

}  // namespace

Result<void> ensure_column(SQLite::Database& db, std::string_view table, std::string_view column,
                           std::string_view declaration) {
  try {
    auto columns = table_columns(db, table);
    return add_missing_column(db, table, column, declaration, columns);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<void> ensure_catalog_ready(const AppState& state) {
  auto file = catalog_file_made(state);
  if (!file) return fail(file.error());
  auto db = open_catalog_file(*file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  if (!db) return fail(db.error());
  // The whole schema is brought forward once per file in this process; later calls only
  // compare the file's schema cookie, which any change to the schema moves.
  return prepare_catalog(**db, *file);
}

namespace {

constexpr const char* kTrigramFill =
    "INSERT INTO knowledge_document_blocks_trigram (rowid, text, title, path) SELECT rowid, "
    "lower(normalized_text) || char(31, 31), lower(COALESCE(title, '')) || char(31, 31), "
    "lower(relative_path) || char(31, 31) FROM knowledge_document_blocks";

std::optional<std::int64_t> first_rowid(SQLite::Database& db, const char* sql) {
  SQLite::Statement query(db, sql);
  if (!query.executeStep()) return std::nullopt;
  return query.getColumn(0).getInt64();
}

// Whether block rows numbered before rows were grouped by source are left, or the
// full-text rows no longer carry their blocks' rowids (an older program refilled them).
bool block_rows_need_numbering(SQLite::Database& db) {
  const auto lowest = first_rowid(db, "SELECT rowid FROM knowledge_document_blocks ORDER BY rowid ASC LIMIT 1");
  if (!lowest) return false;
  if ((*lowest >> document_blocks::kSourceRowidBits) == 0) return true;
  const auto highest = first_rowid(db, "SELECT rowid FROM knowledge_document_blocks ORDER BY rowid DESC LIMIT 1");
  const auto mirrored =
      first_rowid(db, "SELECT rowid FROM knowledge_document_blocks_fts ORDER BY rowid DESC LIMIT 1");
  return highest != mirrored;
}

// Gives every block row a rowid in its source's range, in source, path and position
// order, and makes both keyword indexes anew from the renumbered rows. The rows
// themselves (and so everything made from them) stay as they were.
void number_block_rows_by_source(SQLite::Database& db) {
  db.exec(kDropTrigramTriggers);
  db.exec(
      "DROP TABLE IF EXISTS temp.knowledge_block_numbers;"
      "CREATE TEMP TABLE knowledge_block_numbers (old_rowid INTEGER PRIMARY KEY, new_rowid INTEGER NOT NULL);");
  db.exec(fmt::format(
      "INSERT INTO temp.knowledge_block_numbers (old_rowid, new_rowid) SELECT rowid, "
      "((dense_rank() OVER (ORDER BY source_id)) << {0}) + row_number() OVER (PARTITION BY source_id "
      "ORDER BY relative_path, block_index, rowid) FROM knowledge_document_blocks",
      document_blocks::kSourceRowidBits));
  // Negated first, so no new number meets an old one on the way.
  db.exec(
      "UPDATE knowledge_document_blocks SET rowid = -rowid;"
      "UPDATE knowledge_document_blocks SET rowid = (SELECT new_rowid FROM temp.knowledge_block_numbers "
      "WHERE old_rowid = -knowledge_document_blocks.rowid);"
      "DROP TABLE temp.knowledge_block_numbers;"
      "DROP TABLE IF EXISTS knowledge_document_blocks_fts;"
      "DROP TABLE IF EXISTS knowledge_document_blocks_trigram;");
  db.exec(kBlockTextTables);
  db.exec(
      "INSERT INTO knowledge_document_blocks_fts (rowid, block_id, source_id, title, text, normalized_text, "
      "relative_path) SELECT rowid, block_id, source_id, title, text, normalized_text, relative_path FROM "
      "knowledge_document_blocks");
  db.exec(kTrigramFill);
  db.exec(kTrigramTriggers);
}

// The block table of a catalog made by the release that made each block's normalized
// text from its text when read, by a function of this program's own: no other reader of
// the file could use the table (the sqlite3 shell, backups, that release's predecessor).
// Its rows are written anew with the normalized text stored, under the same rowids, so
// the keyword and substring indexes, which read the rows by rowid, stay as they are.
// Reading the old column still needs the function, which every connection here has.
constexpr std::string_view kMadeNormalizedText =
    " GENERATED ALWAYS AS (knowledge_normalized_text(text)) VIRTUAL";

void store_made_normalized_text(SQLite::Database& db) {
  std::string table_sql;
  {
    SQLite::Statement found(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = "
                                "'knowledge_document_blocks'");
    if (!found.executeStep()) return;
    table_sql = found.getColumn(0).getString();
  }
  const auto made = table_sql.find(kMadeNormalizedText);
  if (made == std::string::npos) return;
  table_sql.erase(made, kMadeNormalizedText.size());
  constexpr std::string_view kName = "knowledge_document_blocks";
  const auto name = table_sql.find(kName);
  if (name == std::string::npos) return;
  table_sql.replace(name, kName.size(), "knowledge_document_blocks_stored");
  db.exec(kDropTrigramTriggers);
  db.exec("DROP VIEW IF EXISTS knowledge_document_blocks_trigram_source;"
          "DROP TABLE IF EXISTS knowledge_document_blocks_stored;");
  db.exec(table_sql);
  // Every column the new table stores; one it still makes is made there again.
  std::string columns = "rowid";
  {
    SQLite::Statement stored(db, "SELECT name FROM pragma_table_xinfo('knowledge_document_blocks_stored') "
                                 "WHERE hidden = 0");
    while (stored.executeStep()) columns += ", \"" + stored.getColumn(0).getString() + "\"";
  }
  db.exec("INSERT INTO knowledge_document_blocks_stored (" + columns + ") SELECT " + columns +
          " FROM knowledge_document_blocks");
  // The table's own indexes go with it; the schema statements that follow make them again
  // on the new table, with the view and the triggers.
  db.exec("DROP TABLE knowledge_document_blocks;"
          "ALTER TABLE knowledge_document_blocks_stored RENAME TO knowledge_document_blocks;");
}

// The block ids' index (a generated column cannot be the table's key), which also finds a
// document's blocks, their ids starting with the document's; the few blocks whose ids do
// not are found by document through the other. Made once the table has its present form.
constexpr const char* kBlockIdIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_knowledge_document_blocks_block_id ON knowledge_document_blocks "
    "(block_id);"
    "CREATE INDEX IF NOT EXISTS idx_knowledge_document_blocks_document ON knowledge_document_blocks (document_id) "
    "WHERE own_block_id IS NOT NULL;";

// The block columns an older table stored that the present one makes from the others,
// each with the column that keeps the value when it is not the one made.
struct MadeBlockColumn {
  std::string_view column;
  std::string_view own_column;
  std::string_view made;
};
constexpr MadeBlockColumn kMadeBlockColumns[] = {
    {"block_id", "own_block_id", "document_id || '#' || block_index"},
    {"document_id", "own_document_id", "source_id || ':' || relative_path"},
    {"absolute_path", "own_absolute_path", "root_path || '/' || relative_path"},
};

// A block table that stores every block's id, document id and absolute path is written
// anew in the present form, under the same rowids, so the keyword and substring indexes
// stay as they are. It runs in the schema's one transaction: a kill leaves the old table.
// Returns whether it wrote the table anew.
bool make_block_ids_and_paths(SQLite::Database& db) {
  const auto old_columns = table_columns(db, "knowledge_document_blocks");
  if (std::find(old_columns.begin(), old_columns.end(), "own_block_id") != old_columns.end()) return false;
  std::string table_sql;
  {
    const std::string_view schema(kCatalogSchema);
    const auto start = schema.find("CREATE TABLE IF NOT EXISTS knowledge_document_blocks (");
    const auto end = schema.find(");", start);
    table_sql = std::string(schema.substr(start, end + 2 - start));
    constexpr std::string_view kName = "knowledge_document_blocks";
    table_sql.replace(table_sql.find(kName), kName.size(), "knowledge_document_blocks_made");
  }
  db.exec(kDropTrigramTriggers);
  db.exec("DROP VIEW IF EXISTS knowledge_document_blocks_trigram_source;"
          "DROP TABLE IF EXISTS knowledge_document_blocks_made;");
  db.exec(table_sql);
  const auto new_columns = table_columns(db, "knowledge_document_blocks_made");
  std::string into = "rowid";
  std::string from = "rowid";
  for (const auto& column : old_columns) {
    const auto made = std::find_if(std::begin(kMadeBlockColumns), std::end(kMadeBlockColumns),
                                   [&](const MadeBlockColumn& m) { return m.column == column; });
    if (made != std::end(kMadeBlockColumns)) {
      into += fmt::format(", \"{}\"", made->own_column);
      from += fmt::format(", CASE WHEN \"{0}\" IS {1} THEN NULL ELSE \"{0}\" END", made->column, made->made);
    } else if (std::find(new_columns.begin(), new_columns.end(), column) != new_columns.end()) {
      into += ", \"" + column + "\"";
      from += ", \"" + column + "\"";
    }
  }
  db.exec("INSERT INTO knowledge_document_blocks_made (" + into + ") SELECT " + from +
          " FROM knowledge_document_blocks");
  // The table's own indexes go with it; the caller makes them again on the new table,
  // with the view and the triggers.
  db.exec("DROP TABLE knowledge_document_blocks;"
          "ALTER TABLE knowledge_document_blocks_made RENAME TO knowledge_document_blocks;");
  return true;
}

}  // namespace

Result<void> prepare_catalog(SQLite::Database& db, const std::filesystem::path& file) {
  return persistence::ensure_database_prepared(db, file.string(), [](SQLite::Database& opened) -> Result<void> {
    // Takes effect only while the file has no pages yet, and must come before the journal
    // mode, which writes the first page.
    opened.exec(kNewCatalogPageSize);
    opened.exec(kCatalogJournalMode);
    // One transaction for the whole schema: a fresh catalog is written once, not once
    // per statement. The schema is brought forward again whenever the file's schema
    // changed, which every full rebuild does; then nothing is missing, every statement
    // only reads, and the transaction takes no write lock, so the call does not wait for
    // a build's long write. A schema that does lack something is written under the write
    // lock taken first, waited for as any writer waits.
    auto bring_forward = [&] {
      // A catalog written before the substring index existed gets it filled from its blocks.
      const bool trigram_missing =
          opened.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'knowledge_document_blocks_trigram'")
              .getInt() == 0;
      const bool blocks_present =
          opened.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'knowledge_document_blocks'").getInt() != 0;
      store_made_normalized_text(opened);
      opened.exec(kCatalogSchema);
      opened.exec(kBlockTextTables);
      opened.exec(kCatalogSchemaVocab);
      // Triggers left behind by an index made otherwise would not keep this one in step.
      if (trigram_missing) opened.exec(kDropTrigramTriggers);
      opened.exec(kTrigramTriggers);
      opened.exec(kCatalogSchemaRest);
      if (block_rows_need_numbering(opened)) {
        number_block_rows_by_source(opened);
      } else if (trigram_missing && blocks_present) {
        opened.exec(kTrigramFill);
      }
      // Each table's columns are read once rather than once per check; a column added
      // here joins its table's list.
      std::map<std::string_view, std::vector<std::string>> columns_by_table;
      for (const SchemaStep& step : kColumnChecks) {
        if (step.column == nullptr) {
          opened.exec(step.declaration);
          continue;
        }
        auto known = columns_by_table.find(step.table);
        if (known == columns_by_table.end()) {
          known = columns_by_table.emplace(step.table, table_columns(opened, step.table)).first;
        }
        // Thrown as the database's own failure, so that a write that met another writer
        // is told apart.
        if (std::find(known->second.begin(), known->second.end(), step.column) == known->second.end()) {
          opened.exec(std::string("ALTER TABLE ") + step.table + " ADD COLUMN " + step.column + " " + step.declaration);
          known->second.emplace_back(step.column);
        }
      }
      if (make_block_ids_and_paths(opened)) {
        opened.exec(kCatalogSchema);
        opened.exec(kTrigramTriggers);
      }
      opened.exec(kBlockIdIndex);
    };
    try {
      SQLite::Transaction reading(opened, SQLite::TransactionBehavior::DEFERRED);
      bring_forward();
      reading.commit();
      return {};
    } catch (const SQLite::Exception& failure) {
      // Only a write that met another writer is tried again; any other failure is the
      // answer.
      if ((failure.getErrorCode() & 0xFF) != SQLITE_BUSY) throw;
    }
    SQLite::Transaction transaction(opened, SQLite::TransactionBehavior::IMMEDIATE);
    bring_forward();
    transaction.commit();
    return {};
  });
}

}  // namespace vantor::knowledge_index::schema
