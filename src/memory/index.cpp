#include "memory/index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/io_error.h"
#include "base/siphash.h"
#include "base/text_helpers.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/schema.h"
#include "memory/id_positions.h"
#include "memory/packed_ids.h"
#include "memory/payload.h"
#include "memory/records.h"
#include "memory/store_files.h"
#include "persistence/database_check.h"
#include "persistence/prepared_databases.h"
#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "record_io/codec.h"
#include "state/app_state.h"

namespace vantor::memory::index {

namespace {

// A new index file takes pages of 2 KiB, not SQLite's 4 KiB: an add changes a page or
// two of each of its tables, so a smaller page nearly halves what an add writes to the
// log. The full-text table's leaves (1,000 bytes by default) still fit one page. A file
// that exists keeps the page size it was made with.
constexpr const char* kSchema = R"sql(
PRAGMA page_size = 2048;
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS memory_records_index (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  memory_type TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT 'user',
  space_id TEXT,
  project_id TEXT,
  session_id TEXT,
  source_json TEXT NOT NULL DEFAULT '{}',
  entities_json TEXT NOT NULL DEFAULT '[]',
  confidence REAL NOT NULL DEFAULT 0.75,
  tags_json TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'active',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS memory_records_fts USING fts5(
  id UNINDEXED,
  content,
  memory_type,
  tags,
  search_text,
  tokenize='unicode61'
);
CREATE TABLE IF NOT EXISTS memory_index_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS memory_index_row_digests (
  id TEXT PRIMARY KEY,
  digest INTEGER NOT NULL,
  document_rowid INTEGER NOT NULL
);
)sql";

constexpr int kSegmentsMergedAtOnce = 8;

// Columns that files made by earlier versions lack, added in this order.
constexpr std::pair<const char*, const char*> kUpgradeColumns[] = {
    {"scope", "TEXT NOT NULL DEFAULT 'user'"},
    {"space_id", "TEXT"},
    {"project_id", "TEXT"},
    {"session_id", "TEXT"},
    {"source_json", "TEXT NOT NULL DEFAULT '{}'"},
    {"entities_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"confidence", "REAL NOT NULL DEFAULT 0.75"},
};

constexpr const char* kSearchStatement =
    "SELECT i.id, bm25(memory_records_fts) AS bm25_rank\n"
    "FROM memory_records_fts\n"
    "JOIN memory_records_index i ON i.id = memory_records_fts.id\n"
    "WHERE memory_records_fts MATCH ?1\n"
    "AND (?2 = 1 OR i.status = 'active')\n"
    "ORDER BY bm25_rank ASC\n"
    "LIMIT ?3";

constexpr const char* kInsertRow =
    "INSERT OR REPLACE INTO memory_records_index (id, content, memory_type, scope, space_id, project_id, "
    "session_id, source_json, entities_json, confidence, tags_json, status, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
constexpr const char* kInsertDocument =
    "INSERT INTO memory_records_fts (id, content, memory_type, tags, search_text) VALUES (?1, ?2, ?3, ?4, ?5)";
// A replaced document keeps its rowid, so documents stay in the order a full rebuild
// gives them (the store's order) and equal ranks come out in the same order.
constexpr const char* kInsertDocumentAt =
    "INSERT INTO memory_records_fts (rowid, id, content, memory_type, tags, search_text) "
    "VALUES (?6, ?1, ?2, ?3, ?4, ?5)";
constexpr const char* kInsertDigest =
    "INSERT OR REPLACE INTO memory_index_row_digests (id, digest, document_rowid) VALUES (?1, ?2, ?3)";
// The meta key naming the fingerprint the row digests were written with. A file whose
// rows were written without digests (or by an older program) lacks it or holds another
// fingerprint than "snapshotFingerprint", and its next change is a full rebuild.
// Its value is that fingerprint, a blank and the token of the write (see IndexMirror);
// a value of the fingerprint alone comes from an older program and is read as well.
constexpr const char* kDigestsOfKey = "rowDigestsOf";

std::string error_text(const std::exception& failure) { return failure.what(); }

// SQLite says a failed write, sync or file growth as an I/O error (or a full database);
// the system's error it kept for the connection says what the disk did, which is what
// the user is told: a full disk as a full disk, a read-only one as such.
Error told_as_the_disk(SQLite::Database& db, Error failure) {
  const int code = failure.sqlite_code().value_or(SQLITE_OK) & 0xff;
  if (code != SQLITE_IOERR && code != SQLITE_FULL) return failure;
  const int error = sqlite3_system_errno(db.getHandle());
  if (error != ENOSPC && error != EIO && error != EROFS && error != EDQUOT) return failure;
  return Error::system_failure({}, error).with_facts([&](ErrorFacts& facts) { facts.sqlite_code = failure.sqlite_code(); });
}

bool is_cjk_ideograph(char32_t code) { return code >= 0x4E00 && code <= 0x9FFF; }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

bool listed(const std::vector<std::string>& accepted, std::string_view value) {
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

bool has_filter(const MemorySearchOptions& options) {
  return !options.scopes.empty() || !options.types.empty() || options.project_id || options.session_id;
}

std::size_t wanted_of(const MemorySearchOptions& options) { return std::max<std::size_t>(options.limit, 1); }

std::filesystem::path index_path(const std::filesystem::path& memory_folder) {
  return memory_folder / kMemoryIndexFileName;
}

// The schema, the column upgrades and the schema version; run once per file and
// process (again when the file was replaced or its schema changed).
Result<void> prepare_schema(SQLite::Database& db) {
  db.exec(kSchema);
  for (const auto& [column, definition] : kUpgradeColumns) {
    if (auto added = ensure_column(db, column, definition); !added) return added;
  }
  SQLite::Statement version(db,
                            "INSERT OR REPLACE INTO memory_index_meta (key, value) VALUES ('schemaVersion', ?1)");
  version.bind(1, kMemoryIndexSchemaVersion);
  version.exec();
  // Each add makes a small segment of the full-text table; merged four at a time (the
  // table's default) they are written again and again as the index grows, most of
  // what an add writes. Eight at a time writes a fifth to a third less, for a few more
  // segments a search reads. Kept in the table's own settings, so it is set once per file.
  SQLite::Statement merge(db, "SELECT v FROM memory_records_fts_config WHERE k = 'automerge'");
  if (!merge.executeStep() || merge.getColumn(0).getInt() != kSegmentsMergedAtOnce) {
    merge.reset();
    db.exec(fmt::format("INSERT INTO memory_records_fts(memory_records_fts, rank) VALUES('automerge', {})",
                        kSegmentsMergedAtOnce));
  }
  return {};
}

// Makes the index file when there is none, after removing the "-wal" and "-shm" files
// beside it: with the file gone (deleted by hand), they belong to the deleted database,
// and connections to it (kept by this program's other threads or by another program)
// may still use them. SQLite would take that shared-memory file up for the new database,
// which would then read the deleted one's log through it and fail ("disk I/O error")
// until those connections closed. Only whoever creates the file removes them, so a file
// another thread or program has just created keeps its own; the lock keeps this
// program's other opens from reaching the old files before they are gone.
void create_missing_index_file(const std::filesystem::path& file) {
  static std::mutex creating;
  std::lock_guard guard(creating);
  const int created = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // Already there, or not to be made: SQLite's own open reports the latter.
  if (created < 0) return;
  ::close(created);
  std::error_code ignored;
  std::filesystem::remove(file.string() + "-wal", ignored);
  std::filesystem::remove(file.string() + "-shm", ignored);
}

Result<std::unique_ptr<SQLite::Database>> open_index_file(const std::filesystem::path& memory_folder) {
  const std::filesystem::path file = index_path(memory_folder);
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail(os_error(error));
  // Checked once per file and process; a damaged index makes way for a new one, which
  // the next search fills from the store's memories.
  (void)persistence::set_aside_damaged_database(file, "a new index is built from the memories");
  create_missing_index_file(file);
  std::unique_ptr<SQLite::Database> db;
  try {
    // One thread uses a connection at a time, so SQLite's own per-connection mutex is off.
    db = std::make_unique<SQLite::Database>(
        file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX | SQLite::OPEN_URI);
    db->setBusyTimeout(5000);
    // A per-connection setting; the journal mode is kept in the file itself.
    db->exec("PRAGMA synchronous = NORMAL;");
  } catch (const std::exception& failure) {
    // The first statement reads the schema, which on a log-mode file maps the log's index.
    return fail(db ? told_as_the_disk(*db, persistence::database_failure(failure)) : Error(error_text(failure)));
  }
  if (auto prepared = persistence::ensure_database_prepared(*db, file.lexically_normal().string(), prepare_schema);
      !prepared) {
    return fail(told_as_the_disk(*db, std::move(prepared.error())));
  }
  return db;
}

// This thread's open index connection per file, for searches: reused while the file at
// that path is the one it opened and no transaction was left open on it. `serial` tells
// connections apart (a new one may sit at the address of one dropped before).
struct PooledIndex {
  std::unique_ptr<SQLite::Database> db;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t serial = 0;
};

struct PooledConnection {
  SQLite::Database* db = nullptr;
  std::uint64_t serial = 0;
};

// The connection held in `slot` for the folder's index, reused while the file at that
// path is the one it opened and no transaction was left open on it; opened anew else.
Result<PooledConnection> connection_in(std::optional<PooledIndex>& slot, const std::filesystem::path& memory_folder) {
  static std::atomic<std::uint64_t> serials{0};
  const std::filesystem::path file = index_path(memory_folder).lexically_normal();
  struct stat info {};
  const bool present = ::stat(file.c_str(), &info) == 0;
  if (slot && (!present || slot->device != info.st_dev || slot->inode != info.st_ino ||
               sqlite3_get_autocommit(slot->db->getHandle()) == 0)) {
    slot.reset();
  }
  if (!slot) {
    auto db = open_index_file(memory_folder);
    if (!db) return fail(db.error());
    if (::stat(file.c_str(), &info) != 0) return fail("the memory index vanished while it was opened");
    slot = PooledIndex{std::move(*db), info.st_dev, info.st_ino, serials.fetch_add(1) + 1};
    return PooledConnection{slot->db.get(), slot->serial};
  }
  if (auto prepared = persistence::ensure_database_prepared(*slot->db, file.string(), prepare_schema); !prepared) {
    slot.reset();
    return fail(prepared.error());
  }
  return PooledConnection{slot->db.get(), slot->serial};
}

Result<PooledConnection> pooled_index_file(const std::filesystem::path& memory_folder) {
  thread_local std::unordered_map<std::string, std::optional<PooledIndex>> pool;
  return connection_in(pool[index_path(memory_folder).lexically_normal().string()], memory_folder);
}

Result<std::unique_ptr<SQLite::Database>> open_index(const AppState& state) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  return open_index_file(*root);
}

// Appends the fingerprint line of one record: eleven fields joined by ":", nothing
// escaped.
void append_fingerprint_line(std::string& out, const vantor::store::UserMemoryRecord& memory) {
  auto append_joined = [&out](const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      out += items[i];
    }
  };
  out += memory.id;
  out += ':';
  out += memory.status ? std::string_view(*memory.status) : std::string_view("active");
  out += ':';
  out += std::to_string(memory.updated_at.value_or(memory.created_at));
  out += ':';
  out += std::to_string(memory.revision.value_or(0));
  out += ':';
  out += memory.content;
  out += ':';
  out += memory.scope ? std::string_view(*memory.scope) : std::string_view("user");
  out += ':';
  if (memory.space_id) out += *memory.space_id;
  out += ':';
  if (memory.project_id) out += *memory.project_id;
  out += ':';
  if (memory.session_id) out += *memory.session_id;
  out += ':';
  append_joined(memory.tags);
  out += ':';
  append_joined(memory.entities);
}

// SipHash-1-3 under the all-zero key, fed a stream piece by piece: the same value as
// `SipHasher::sip13()` over the same bytes, with the state kept in locals and whole
// blocks read eight bytes at a time. The fingerprint hashes every memory's line after
// each change, so this is the part of a change that grows with the list.
class StreamingSip13 {
 public:
  void write(std::string_view bytes) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    total_ += left;
    if (tail_length_ > 0) {
      while (left > 0 && tail_length_ < 8) {
        tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(*at++)) << (8 * tail_length_++);
        --left;
      }
      if (tail_length_ < 8) return;
      compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
    std::uint64_t a = v0_, b = v1_, c = v2_, d = v3_;
    for (; left >= 8; at += 8, left -= 8) {
      std::uint64_t block = 0;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&block, at, 8);
      } else {
        for (int i = 0; i < 8; ++i) block |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
      }
      d ^= block;
      round(a, b, c, d);
      a ^= block;
    }
    v0_ = a, v1_ = b, v2_ = c, v3_ = d;
    while (left > 0) {
      tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(*at++)) << (8 * tail_length_++);
      --left;
    }
  }

  std::uint64_t finish() const {
    std::uint64_t a = v0_, b = v1_, c = v2_, d = v3_;
    const std::uint64_t last = tail_ | ((total_ & 0xff) << 56);
    d ^= last;
    round(a, b, c, d);
    a ^= last;
    c ^= 0xff;
    for (int i = 0; i < 3; ++i) round(a, b, c, d);
    return a ^ b ^ c ^ d;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }
  static void round(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
    a += b;
    b = rotl(b, 13);
    b ^= a;
    a = rotl(a, 32);
    c += d;
    d = rotl(d, 16);
    d ^= c;
    a += d;
    d = rotl(d, 21);
    d ^= a;
    c += b;
    b = rotl(b, 17);
    b ^= c;
    c = rotl(c, 32);
  }
  void compress(std::uint64_t block) {
    v3_ ^= block;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= block;
  }

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  int tail_length_ = 0;
  std::uint64_t total_ = 0;
};

// The fingerprint of `count` lines already in ascending byte order, `line(i)` giving the
// i-th.
template <class LineAt>
std::string fingerprint_of_sorted_lines(std::size_t count, LineAt&& line) {
  StreamingSip13 hasher;
  char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<char>(static_cast<std::uint64_t>(count) >> (8 * i));
  hasher.write(std::string_view(length, 8));
  constexpr char kEnd = static_cast<char>(0xFF);
  for (std::size_t i = 0; i < count; ++i) {
    hasher.write(line(i));
    hasher.write(std::string_view(&kEnd, 1));
  }
  return hex16(hasher.finish());
}

// What the freshness check compares: the number of records and their fingerprint.
struct SnapshotSummary {
  std::size_t count = 0;
  std::string fingerprint;
  // The mirror's list version and write generation the summary was read against; a
  // list version of 0 means it was computed without the mirror.
  std::uint64_t list_version = 0;
  std::uint64_t write_generation = 0;
  bool stand_in = false;  // `fingerprint` is the stand-in of this process's last write
};

Result<std::vector<vantor::store::UserMemoryRecord>> copy_store_memories(const AppState& state) {
  return persistence::with_store(state, [](const vantor::store::AppStore& store) { return store.memories; });
}

// The stored row count, and the stored fingerprint (empty when it cannot be read).
Result<std::pair<std::int64_t, std::string>> stored_summary(SQLite::Database& db) {
  auto count = memory_index_row_count(db);
  if (!count) return fail(count.error());
  return std::pair{*count, memory_index_meta_text(db, "snapshotFingerprint")};
}

}  // namespace

std::string memory_index_meta_text(SQLite::Database& db, std::string_view key) {
  try {
    SQLite::Statement read(db, "SELECT value FROM memory_index_meta WHERE key = ?1");
    read.bind(1, std::string(key));
    if (!read.executeStep()) return {};
    return read.getColumn(0).getString();
  } catch (const std::exception&) {
    return {};
  }
}

Result<std::int64_t> memory_index_row_count(SQLite::Database& db) {
  try {
    SQLite::Statement rows(db, "SELECT COUNT(*) FROM memory_records_index");
    if (!rows.executeStep()) return fail(std::string("query returned no rows"));
    return rows.getColumn(0).getInt64();
  } catch (const std::exception& failure) {
    return fail(error_text(failure));
  }
}

Result<std::unique_ptr<SQLite::Database>> open_memory_index(const AppState& state) { return open_index(state); }

Result<void> ensure_column(SQLite::Database& db, std::string_view column, std::string_view definition) {
  return knowledge_index::schema::ensure_column(db, "memory_records_index", column, definition);
}

std::vector<std::string> cjk_bigrams(std::string_view word) {
  std::vector<std::string_view> characters;
  bool has_cjk = false;
  for (std::size_t at = 0; at < word.size();) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(word.data() + at),
                                   static_cast<utf8proc_ssize_t>(word.size() - at), &code);
    if (length <= 0) length = 1;
    if (code >= 0 && is_cjk_ideograph(static_cast<char32_t>(code))) has_cjk = true;
    characters.push_back(word.substr(at, static_cast<std::size_t>(length)));
    at += static_cast<std::size_t>(length);
  }
  std::vector<std::string> pairs;
  if (characters.size() < 2 || !has_cjk) return pairs;
  pairs.reserve(characters.size() - 1);
  for (std::size_t i = 0; i + 1 < characters.size(); ++i) {
    pairs.push_back(std::string(characters[i]).append(characters[i + 1]));
  }
  return pairs;
}

std::string memory_document_text(const vantor::store::UserMemoryRecord& memory) {
  const std::string combined = memory.content + " " + memory.type + " " + memory.scope.value_or("user") + " " +
                               memory.project_id.value_or("") + " " + memory.session_id.value_or("") + " " +
                               joined(memory.tags, " ") + " " + joined(memory.entities, " ");
  const std::string normalized = knowledge_index::document_blocks::normalize_text(combined);
  std::string bigrams;
  for (auto word : split_unicode_white_space(normalized)) {
    for (const auto& pair : cjk_bigrams(word)) {
      if (!bigrams.empty()) bigrams += ' ';
      bigrams += pair;
    }
  }
  return combined + " " + normalized + " " + bigrams;
}

std::string memory_fulltext_query(std::string_view query) {
  const std::string normalized = knowledge_index::document_blocks::normalize_text(query);
  std::vector<std::string> terms;
  const auto words = split_unicode_white_space(normalized);
  for (auto word : words) terms.emplace_back(word);
  for (auto word : words) {
    for (auto& pair : cjk_bigrams(word)) terms.push_back(std::move(pair));
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  std::vector<std::string> quoted;
  for (const auto& term : terms) {
    auto trimmed = trim_text(term);
    if (trimmed.empty()) continue;
    std::string text = "\"";
    for (char c : trimmed) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
    quoted.push_back(std::move(text));
  }
  std::sort(quoted.begin(), quoted.end());
  quoted.erase(std::unique(quoted.begin(), quoted.end()), quoted.end());
  return joined(quoted, " OR ");
}

double memory_hit_score(double rank) {
  if (!std::isfinite(rank)) return 0.0;
  if (rank < 0.0) return std::min(std::fabs(rank) * 1'000'000.0, 12.0);
  return 6.0 * std::min(1.0 / (rank + 1.0), 1.0);
}

std::size_t memory_fetch_limit(const MemorySearchOptions& options) {
  const std::size_t wanted = wanted_of(options);
  if (!has_filter(options)) return wanted;
  if (wanted > 250 / 5) return 250;
  return std::max<std::size_t>(wanted * 5, 10);
}

std::string memory_snapshot_fingerprint(const std::vector<vantor::store::UserMemoryRecord>& memories) {
  // All lines go into one buffer and are sorted as views of it: a search hashes every
  // memory, so this avoids one allocation per line.
  std::string buffer;
  std::vector<std::size_t> ends;
  ends.reserve(memories.size());
  for (const auto& memory : memories) {
    append_fingerprint_line(buffer, memory);
    ends.push_back(buffer.size());
  }
  std::vector<std::string_view> lines;
  lines.reserve(memories.size());
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    lines.emplace_back(buffer.data() + begin, end - begin);
    begin = end;
  }
  std::sort(lines.begin(), lines.end());
  return fingerprint_of_sorted_lines(lines.size(), [&](std::size_t i) { return lines[i]; });
}

namespace {

void bind_row(SQLite::Statement& row, const vantor::store::UserMemoryRecord& memory) {
  row.reset();
  row.clearBindings();
  row.bind(1, memory.id);
  row.bind(2, memory.content);
  row.bind(3, memory.type);
  row.bind(4, memory.scope.value_or("user"));
  if (memory.space_id) row.bind(5, *memory.space_id);
  if (memory.project_id) row.bind(6, *memory.project_id);
  if (memory.session_id) row.bind(7, *memory.session_id);
  row.bind(8, memory.source ? dump_compact(*memory.source) : std::string(R"({"kind":"legacy"})"));
  row.bind(9, dump_compact_or(Json(memory.entities), "[]"));
  row.bind(10, memory.confidence.value_or(0.75));
  row.bind(11, dump_compact_or(Json(memory.tags), "[]"));
  row.bind(12, memory.status.value_or("active"));
  row.bind(13, static_cast<std::int64_t>(memory.created_at));
  row.bind(14, static_cast<std::int64_t>(memory.updated_at.value_or(memory.created_at)));
}

void bind_document(SQLite::Statement& document, const vantor::store::UserMemoryRecord& memory) {
  document.reset();
  document.clearBindings();
  document.bind(1, memory.id);
  document.bind(2, memory.content);
  document.bind(3, memory.type);
  document.bind(4, joined(memory.tags, " ") + " " + joined(memory.entities, " "));
  document.bind(5, memory_document_text(memory));
}

// A digest of everything of a record that reaches its index row and document: when two
// digests are equal the row and the document a rebuild would write are the same.
std::int64_t row_digest(const vantor::store::UserMemoryRecord& memory) {
  SipHasher hasher = SipHasher::sip13();
  auto text = [&](std::string_view value) {
    hasher.write_u64_le(value.size());
    hasher.write(value);
  };
  auto optional_text = [&](const vantor::store::MemoryText& value) {
    hasher.write_byte(value ? 1 : 0);
    if (value) text(*value);
  };
  auto list = [&](const std::vector<std::string>& values) {
    hasher.write_u64_le(values.size());
    for (const auto& value : values) text(value);
  };
  text(memory.id);
  text(memory.content);
  text(memory.type);
  optional_text(memory.scope);
  optional_text(memory.space_id);
  optional_text(memory.project_id);
  optional_text(memory.session_id);
  hasher.write_byte(memory.source ? 1 : 0);
  if (memory.source) hasher.write_u64_le(std::hash<Json>{}(*memory.source));
  list(memory.entities);
  list(memory.tags);
  hasher.write_byte(memory.confidence ? 1 : 0);
  if (memory.confidence) hasher.write_u64_le(std::bit_cast<std::uint64_t>(*memory.confidence));
  optional_text(memory.status);
  hasher.write_u64_le(static_cast<std::uint64_t>(memory.created_at));
  hasher.write_byte(memory.updated_at ? 1 : 0);
  if (memory.updated_at) hasher.write_u64_le(static_cast<std::uint64_t>(*memory.updated_at));
  return static_cast<std::int64_t>(hasher.finish());
}

// A digest of every field of a record, from its row digest and the fields that reach no
// row: two records with the same one are taken as equal (a search's hits carry the
// record, so a field outside the row still counts).
std::uint64_t whole_digest(const vantor::store::UserMemoryRecord& memory, std::int64_t row) {
  SipHasher hasher = SipHasher::sip13();
  auto number = [&](const auto& value) {
    hasher.write_byte(value ? 1 : 0);
    if (value) hasher.write_u64_le(static_cast<std::uint64_t>(*value));
  };
  auto optional_text = [&](const vantor::store::MemoryText& value) {
    hasher.write_byte(value ? 1 : 0);
    if (!value) return;
    hasher.write_u64_le(value->size());
    hasher.write(*value);
  };
  hasher.write_u64_le(static_cast<std::uint64_t>(row));
  number(memory.last_accessed);
  number(memory.archived_at);
  optional_text(memory.archive_reason);
  optional_text(memory.origin_id);
  optional_text(memory.canonical_key);
  number(memory.revision);
  number(memory.last_conflict_at);
  return hasher.finish();
}

// What the index holds per id, from the digests written with its rows.
struct IndexedRow {
  std::int64_t digest = 0;
  std::int64_t document_rowid = 0;
};

// Looked up by the mirror's ids, which it keeps as views of one buffer.
struct IdTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using IndexedRows = std::unordered_map<std::string, IndexedRow, IdTextHash, std::equal_to<>>;

// What this process knows of one index file, so that a change or a search does not
// hash every memory again or read every row digest back from the file.
//  - `ids`, `digests`, `wholes` and `fingerprint` describe the list last looked at
//    (each record's id, row digest and digest of every field, the list's fingerprint):
//    a list equal to it needs no hashing of lines. No copy of the list is kept, nor of
//    its fingerprint lines, only of the records described since the rows were last
//    written (`unwritten_records`): the fingerprint is hashed from the list itself.
//  - `rows` is what this process last wrote into the file, trusted only while the
//    file's "rowDigestsOf" value is still `written` (the fingerprint and a token that
//    every write by this program draws anew): a write by another process, by an older
//    program or to another copy of the file leaves another value or none.
struct IndexMirror {
  std::mutex lock;
  bool has_list = false;
  PackedIds ids;
  std::vector<std::int64_t> digests;
  std::vector<std::uint64_t> wholes;
  // Positions in ascending byte order of their id followed by ":": the order of their
  // fingerprint lines while no id is held twice (`repeated_ids`) or holds a ':'
  // (`colon_ids`), as a line is its id, a ':' and the rest.
  std::vector<std::uint32_t> order;
  std::size_t colon_ids = 0;
  std::string fingerprint;
  std::uint64_t list_version = 0;  // moves whenever the list described changes
  std::string written;             // empty: `rows` is not to be trusted
  IndexedRows rows;
  // The digest at each position of the list that the rows were last written from (set
  // with `written`): a record with the same digest at the same place has its row.
  std::vector<std::int64_t> written_digests;
  std::uint64_t write_generation = 0;  // moves with every write of the file by this process
  // The positions of `ids` by id (no second copy of every id), and how many ids occur
  // more than once: a list naming an id twice is never mirrored row for row.
  IdPositions id_positions;
  std::size_t repeated_ids = 0;
  // The catalog text's version and this list's version when both took the same list
  // (under one store lock): while neither moved, the two lists are equal, so what the
  // catalog's next take found unchanged needs no comparison here.
  std::uint64_t joint_catalog_version = 0;
  std::uint64_t joint_list_version = 0;
  bool joint = false;
  bool fingerprint_stale = false;  // `fingerprint` is to be hashed again from the list
  // Where the store stood when the list was last described from the store's own list
  // under its lock (none: not known since). While the store's mark is the same, its list
  // is the one described, and a search need not compare every record again.
  persistence::StoreWriteMark store_mark;
  // The store's memory lists stamp the list last looked at carried (0: not known).
  std::uint64_t store_stamp = 0;
  // The positions described anew since the rows were last written from `digests`
  // (`written_digests`), while `unwritten_known`: a write after an add looks at those
  // alone instead of comparing every position.
  std::vector<std::uint32_t> unwritten;
  bool unwritten_known = false;
  // Copies of the records at those positions, while `unwritten_known`: what a write of
  // the list described needs of it, without a copy of the store's.
  std::unordered_map<std::uint32_t, vantor::store::UserMemoryRecord> unwritten_records;
  // The pooled connection this process last wrote the file through, and that
  // connection's data version then: while it is the same, no other connection (of this
  // process, another one or a hand edit) committed to the file since, so the rows are the
  // ones this process wrote and need no count.
  std::uint64_t written_connection = 0;
  std::int64_t written_data_version = 0;
  // The stand-in written as "snapshotFingerprint" by a write that left the hashing to
  // later (empty: the file holds a fingerprint), and the list version the file's rows
  // were last written or confirmed for.
  std::string unhashed;
  std::uint64_t written_list_version = 0;
  // The connection the changes' writes go through, whichever thread a change runs on
  // (one at a time, under `writer_lock`, taken before `lock`): while no other connection
  // committed since, its data version shows the file as this process left it, so a write
  // needs no count of every row to trust `rows`. On the connections of the threads the
  // changes happened to run on, every change counted them (and a change on a new thread
  // opened the file anew).
  std::mutex writer_lock;
  std::optional<PooledIndex> writer;
};

// The fingerprint of `memories`, the list the mirror describes: its lines are made one
// at a time in the mirror's order. Ids held twice or holding a ':' leave an order the
// ids alone do not settle, and the lines are then all made and sorted.
std::string hash_described_list(const IndexMirror& mirror, const std::vector<vantor::store::UserMemoryRecord>& memories) {
  if (mirror.repeated_ids > 0 || mirror.colon_ids > 0) return memory_snapshot_fingerprint(memories);
  std::string line;
  return fingerprint_of_sorted_lines(mirror.order.size(), [&](std::size_t i) -> std::string_view {
    line.clear();
    append_fingerprint_line(line, memories[mirror.order[i]]);
    return line;
  });
}

// The fingerprint of the list the mirror describes, `memories` being that list (the
// caller holds the mirror's lock). Without the list, only a fingerprint already hashed
// is known: none otherwise.
const std::string* fingerprint_of(IndexMirror& mirror, const std::vector<vantor::store::UserMemoryRecord>* memories) {
  if (mirror.fingerprint_stale) {
    if (!memories) return nullptr;
    mirror.fingerprint = hash_described_list(mirror, *memories);
    mirror.fingerprint_stale = false;
  }
  return &mirror.fingerprint;
}

const std::string& fingerprint_of(IndexMirror& mirror, const std::vector<vantor::store::UserMemoryRecord>& memories) {
  return *fingerprint_of(mirror, &memories);
}

// The id the mirror holds at a position.
auto id_at(const IndexMirror& mirror) {
  return [&mirror](std::uint32_t position) { return mirror.ids[position]; };
}

// How many positions counted hold `id`.
std::size_t id_count(const IndexMirror& mirror, std::string_view id) {
  return mirror.id_positions.count(id, id_at(mirror));
}

bool holds_id(const IndexMirror& mirror, std::string_view id) {
  return mirror.id_positions.contains(id, id_at(mirror));
}

bool has_colon(std::string_view id) { return id.find(':') != std::string_view::npos; }

// Counts the id now at `position`.
void count_id(IndexMirror& mirror, std::uint32_t position) {
  const std::string_view id = mirror.ids[position];
  if (id_count(mirror, id) == 1) ++mirror.repeated_ids;
  if (has_colon(id)) ++mirror.colon_ids;
  mirror.id_positions.insert(position, id_at(mirror));
}

// Uncounts the id at `position`, before it is replaced or cut off.
void uncount_id(IndexMirror& mirror, std::uint32_t position) {
  const std::string_view id = mirror.ids[position];
  if (!mirror.id_positions.erase(position, id_at(mirror))) return;
  if (has_colon(id)) --mirror.colon_ids;
  if (id_count(mirror, id) == 1) --mirror.repeated_ids;
}

IndexMirror& mirror_of(const std::filesystem::path& memory_folder) {
  static std::mutex registry_lock;
  static std::unordered_map<std::string, std::unique_ptr<IndexMirror>> registry;
  std::lock_guard guard(registry_lock);
  auto& entry = registry[index_path(memory_folder).lexically_normal().string()];
  // Entries are never erased, so the reference stays valid.
  if (!entry) entry = std::make_unique<IndexMirror>();
  return *entry;
}

// Whether `a` followed by ':' comes before `b` followed by ':' in byte order, the order
// of two fingerprint lines with these ids.
bool id_line_before(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  if (const int compared = a.substr(0, common).compare(b.substr(0, common)); compared != 0) return compared < 0;
  if (a.size() == b.size()) return false;
  if (a.size() < b.size()) return ':' < static_cast<unsigned char>(b[common]);
  return static_cast<unsigned char>(a[common]) < ':';
}

// The order of positions by id, from scratch.
void sort_ids(IndexMirror& mirror) {
  mirror.order.resize(mirror.ids.size());
  for (std::size_t i = 0; i < mirror.order.size(); ++i) mirror.order[i] = static_cast<std::uint32_t>(i);
  std::sort(mirror.order.begin(), mirror.order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return id_line_before(mirror.ids[a], mirror.ids[b]); });
}

// Takes `position` out of the order while its id is still the one it was sorted by.
void unorder(IndexMirror& mirror, std::uint32_t position) {
  auto by_id = [&](std::uint32_t at, std::string_view id) { return id_line_before(mirror.ids[at], id); };
  auto at = std::lower_bound(mirror.order.begin(), mirror.order.end(), mirror.ids[position], by_id);
  while (at != mirror.order.end() && *at != position) ++at;
  if (at != mirror.order.end()) mirror.order.erase(at);
}

void reorder(IndexMirror& mirror, std::uint32_t position) {
  auto id_before = [&](std::string_view id, std::uint32_t at) { return id_line_before(id, mirror.ids[at]); };
  mirror.order.insert(std::upper_bound(mirror.order.begin(), mirror.order.end(), mirror.ids[position], id_before),
                      position);
}

// Brings the mirror's list in line with `memories` (the caller holds its lock): records
// equal to the one at the same place keep their digests; the others are hashed and,
// when their id changed, put in their place in the id order, and the fingerprint is
// left to be hashed again from the list when anything differed. That fingerprint is the
// one `memory_snapshot_fingerprint` gives for the list.
// `known_equal` leading records are known to equal the mirror's already; with
// `only_changed`, every record held but those positions is.
void describe_list(IndexMirror& mirror, const std::vector<vantor::store::UserMemoryRecord>& memories,
                   std::size_t known_equal = 0, const std::vector<std::size_t>* only_changed = nullptr) {
  // Whoever describes the store's own list under its lock sets the mark again after.
  mirror.store_mark = {};
  mirror.store_stamp = 0;
  const std::size_t held = mirror.ids.size();
  const std::size_t kept = std::min(held, memories.size());
  std::vector<std::uint32_t> replaced;
  std::vector<std::int64_t> replaced_digests;
  std::vector<std::uint64_t> replaced_wholes;
  auto look_at = [&](std::size_t i) {
    const std::int64_t digest = row_digest(memories[i]);
    const std::uint64_t whole = whole_digest(memories[i], digest);
    if (whole != mirror.wholes[i]) {
      replaced.push_back(static_cast<std::uint32_t>(i));
      replaced_digests.push_back(digest);
      replaced_wholes.push_back(whole);
    }
  };
  if (only_changed && mirror.has_list) {
    std::vector<std::size_t> changed = *only_changed;
    std::ranges::sort(changed);
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const std::size_t i : changed) {
      if (i < kept) look_at(i);
    }
  } else {
    for (std::size_t i = mirror.has_list ? std::min(known_equal, kept) : 0; i < kept; ++i) look_at(i);
  }
  if (mirror.has_list && replaced.empty() && held == memories.size()) return;
  const std::size_t moved = replaced.size() + std::max(held, memories.size()) - kept;
  // Many changes (or the first look): every line is sorted again.
  const bool from_scratch = !mirror.has_list || moved > memories.size() / 4 + 16;
  if (from_scratch || memories.size() < held || mirror.unwritten.size() + moved > memories.size() / 4 + 16) {
    // Before the first write from digests (the first after a start), that write looks at
    // every position anyway: it needs to be told only of the records described after now.
    mirror.unwritten_known = mirror.written_digests.empty();
    mirror.unwritten.clear();
    mirror.unwritten_records.clear();
  } else if (mirror.unwritten_known) {
    mirror.unwritten.insert(mirror.unwritten.end(), replaced.begin(), replaced.end());
    for (std::uint32_t i : replaced) mirror.unwritten_records.insert_or_assign(i, memories[i]);
    for (std::size_t i = kept; i < memories.size(); ++i) {
      mirror.unwritten.push_back(static_cast<std::uint32_t>(i));
      mirror.unwritten_records.insert_or_assign(static_cast<std::uint32_t>(i), memories[i]);
    }
  }
  std::vector<std::uint32_t> renamed;
  for (std::uint32_t i : replaced) {
    if (mirror.ids[i] != memories[i].id) renamed.push_back(i);
  }
  if (!from_scratch) {
    for (std::uint32_t i : renamed) unorder(mirror, i);
    if (memories.size() < held) {
      std::erase_if(mirror.order, [&](std::uint32_t at) { return at >= memories.size(); });
    }
  }
  for (std::uint32_t i : renamed) {
    uncount_id(mirror, i);
    mirror.ids.set(i, memories[i].id);
    count_id(mirror, i);
  }
  for (std::size_t k = 0; k < replaced.size(); ++k) {
    mirror.digests[replaced[k]] = replaced_digests[k];
    mirror.wholes[replaced[k]] = replaced_wholes[k];
  }
  for (std::size_t i = kept; i < held; ++i) uncount_id(mirror, static_cast<std::uint32_t>(i));
  mirror.ids.shrink_to(kept);
  mirror.digests.resize(kept);
  mirror.wholes.resize(kept);
  for (std::size_t i = kept; i < memories.size(); ++i) {
    mirror.ids.push_back(memories[i].id);
    count_id(mirror, static_cast<std::uint32_t>(i));
    mirror.digests.push_back(row_digest(memories[i]));
    mirror.wholes.push_back(whole_digest(memories[i], mirror.digests.back()));
  }
  if (from_scratch) {
    sort_ids(mirror);
  } else {
    for (std::uint32_t i : renamed) reorder(mirror, i);
    for (std::size_t i = kept; i < memories.size(); ++i) reorder(mirror, static_cast<std::uint32_t>(i));
  }
  // Hashed when first needed, from the list then at hand: an add describes the list under
  // the store lock and leaves the hashing to the next search.
  mirror.fingerprint_stale = true;
  mirror.has_list = true;
  ++mirror.list_version;
}

// "PRAGMA data_version": moves whenever another connection (of this process or another)
// committed to the file since this connection last looked.
std::optional<std::int64_t> data_version(SQLite::Database& db) {
  try {
    SQLite::Statement read(db, "PRAGMA data_version");
    if (!read.executeStep()) return std::nullopt;
    return read.getColumn(0).getInt64();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A token no other write of the file carries: the process id, a count and a random
// start drawn once per process.
std::string next_write_token() {
  static const std::uint64_t start = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  static std::atomic<std::uint64_t> count{0};
  return fmt::format("{}-{:x}-{}", ::getpid(), start, count.fetch_add(1) + 1);
}


std::string digests_of_value(const std::string& fingerprint, const std::string& token) {
  return fingerprint + " " + token;
}

// The fingerprint, and the key naming the fingerprint and the write the row digests
// belong to (none when the rows were written without digests).
void write_fingerprint(SQLite::Database& db, const std::string& fingerprint, bool with_digests,
                       const std::string& token) {
  SQLite::Statement stored(
      db, "INSERT OR REPLACE INTO memory_index_meta (key, value) VALUES ('snapshotFingerprint', ?1)");
  stored.bind(1, fingerprint);
  stored.exec();
  if (!with_digests) {
    SQLite::Statement cleared(db, "DELETE FROM memory_index_meta WHERE key = ?1");
    cleared.bind(1, kDigestsOfKey);
    cleared.exec();
    return;
  }
  SQLite::Statement digests(db, "INSERT OR REPLACE INTO memory_index_meta (key, value) VALUES (?1, ?2)");
  digests.bind(1, kDigestsOfKey);
  digests.bind(2, digests_of_value(fingerprint, token));
  digests.exec();
}

// Inside one transaction: a failure anywhere rolls back to the rows and fingerprint the
// index held before. Each row's digest is kept beside it, so the next change can write
// only the rows that differ; a list that names one id twice keeps no digests (its
// index never mirrors it row for row). The caller holds the mirror's lock.
Result<void> rebuild_on(SQLite::Database& db, const std::vector<vantor::store::UserMemoryRecord>& memories, IndexMirror& mirror) {
  describe_list(mirror, memories);
  const bool with_digests = mirror.repeated_ids == 0;
  const std::string token = next_write_token();
  IndexedRows rows;
  auto rebuilt = knowledge_index::in_immediate_transaction(db, [&]() -> Result<void> {
    db.exec("DELETE FROM memory_records_index");
    db.exec("DELETE FROM memory_records_fts");
    db.exec("DELETE FROM memory_index_row_digests");
    SQLite::Statement row(db, kInsertRow);
    SQLite::Statement document(db, kInsertDocument);
    SQLite::Statement digest(db, kInsertDigest);
    if (with_digests) rows.reserve(memories.size());
    for (std::size_t i = 0; i < memories.size(); ++i) {
      const auto& memory = memories[i];
      bind_row(row, memory);
      row.exec();
      bind_document(document, memory);
      document.exec();
      if (!with_digests) continue;
      const std::int64_t rowid = db.getLastInsertRowid();
      digest.reset();
      digest.bind(1, memory.id);
      digest.bind(2, mirror.digests[i]);
      digest.bind(3, rowid);
      digest.exec();
      rows.emplace(memory.id, IndexedRow{mirror.digests[i], rowid});
    }
    write_fingerprint(db, fingerprint_of(mirror, memories), with_digests, token);
    return {};
  });
  ++mirror.write_generation;
  mirror.written_connection = 0;
  mirror.unhashed.clear();
  mirror.unwritten.clear();
  mirror.unwritten_records.clear();
  mirror.unwritten_known = false;
  if (!rebuilt || !with_digests) {
    mirror.written.clear();
    mirror.rows.clear();
    mirror.written_digests.clear();
    return rebuilt;
  }
  mirror.written = digests_of_value(fingerprint_of(mirror, memories), token);
  mirror.rows = std::move(rows);
  mirror.written_digests = mirror.digests;
  mirror.unwritten_known = true;
  mirror.written_list_version = mirror.list_version;
  return {};
}

// The rows of the index as their digests, or nothing when the file holds no digests
// that belong to its rows (then only a full rebuild makes it mirror a list).
std::optional<IndexedRows> indexed_rows(SQLite::Database& db) {
  const std::string fingerprint = memory_index_meta_text(db, "snapshotFingerprint");
  const std::string digests_of = memory_index_meta_text(db, kDigestsOfKey);
  if (fingerprint.empty() || (digests_of != fingerprint && !digests_of.starts_with(fingerprint + " "))) {
    return std::nullopt;
  }
  IndexedRows rows;
  SQLite::Statement read(db, "SELECT id, digest, document_rowid FROM memory_index_row_digests");
  while (read.executeStep()) {
    rows.emplace(read.getColumn(0).getString(),
                 IndexedRow{read.getColumn(1).getInt64(), read.getColumn(2).getInt64()});
  }
  auto count = memory_index_row_count(db);
  if (!count || *count != static_cast<std::int64_t>(rows.size())) return std::nullopt;
  return rows;
}

// Makes the index mirror the list by writing only the rows whose record was added,
// changed or removed since the index was written, in one transaction; the result is
// the index a full rebuild from the list gives. Falls back to the full rebuild when the
// file's digests cannot be trusted or the list names an id twice. The rows of the file
// come from the mirror while the file carries the token of this process's last write,
// else from the file.
// `connection` is the pooled connection's serial (0: not pooled). With
// `fingerprint_later`, a fingerprint not yet hashed is not hashed for this write: the file
// gets a stand-in that no list's fingerprint equals, and the next search (or the
// diagnostics) writes the real one. An add otherwise hashed every memory's line.
struct SyncWay {
  std::uint64_t connection = 0;
  bool fingerprint_later = false;
};

// `memories` null: the list the mirror last described, whose records it has only where
// they were described since the last write; a write that needs others gives false with
// nothing written, and the caller syncs from a copy of the store's list instead.
Result<bool> sync_on(SQLite::Database& db, const std::vector<vantor::store::UserMemoryRecord>* memories, IndexMirror& mirror,
                     SyncWay way = {}) {
  std::lock_guard guard(mirror.lock);
  if (memories) describe_list(mirror, *memories);
  if (mirror.repeated_ids > 0) {
    if (!memories) return false;
    if (auto rebuilt = rebuild_on(db, *memories, mirror); !rebuilt) return fail(rebuilt.error());
    return true;
  }
  const std::size_t count = mirror.ids.size();
  auto record_at = [&](std::size_t i) -> const vantor::store::UserMemoryRecord& {
    return memories ? (*memories)[i] : mirror.unwritten_records.at(static_cast<std::uint32_t>(i));
  };
  // A write that stores the fingerprint hashes it from the list: without the list, only
  // one already hashed will do.
  if (!memories && !way.fingerprint_later && !fingerprint_of(mirror, nullptr)) return false;
  // Set when the write needs records the mirror does not hold.
  bool needs_list = false;
  bool rebuild = false;
  const std::string token = next_write_token();
  // Set once the transaction may have written; a failure after that leaves the mirror's
  // rows unknown.
  bool touched = false;
  // The digests are read before anything is written, so the write lock is taken at the
  // start: a deferred transaction that read first could not upgrade while another
  // connection writes, and would fail at once instead of waiting out the busy timeout.
  std::optional<std::int64_t> version;
  auto synced = knowledge_index::in_immediate_transaction(db, [&]() -> Result<void> {
    // The rows are taken from the mirror only while the file still carries this
    // process's last write and as many rows as it wrote (rows removed by hand leave the
    // meta keys alone). Nobody else committed since this process wrote through this same
    // connection when its data version has not moved: then neither is read.
    version = data_version(db);
    const bool as_written = !mirror.written.empty() && way.connection != 0 &&
                            way.connection == mirror.written_connection && version &&
                            *version == mirror.written_data_version;
    if (!as_written) {
      auto count = memory_index_row_count(db);
      if (mirror.written.empty() || memory_index_meta_text(db, kDigestsOfKey) != mirror.written || !count ||
          *count != static_cast<std::int64_t>(mirror.rows.size())) {
        mirror.written.clear();
        auto read = indexed_rows(db);
        if (!read) {
          rebuild = true;
          return {};
        }
        mirror.rows = std::move(*read);
        mirror.written_digests.clear();
      }
    }
    touched = true;
    // Positions whose record has the digest it had at the last write need no look-up.
    const auto& written_digests = mirror.written_digests;
    auto& rows = mirror.rows;
    std::optional<SQLite::Statement> row, document, document_at, digest;
    auto write_digest = [&](const vantor::store::UserMemoryRecord& memory, std::int64_t digest_value, std::int64_t rowid) {
      if (!digest) digest.emplace(db, kInsertDigest);
      digest->reset();
      digest->bind(1, memory.id);
      digest->bind(2, digest_value);
      digest->bind(3, rowid);
      digest->exec();
      rows[memory.id] = IndexedRow{digest_value, rowid};
    };
    bool changed = false;
    // Positions before the end of the last write that were not described anew since
    // still have the digest they were written with: only the others are looked at.
    const bool only_unwritten = mirror.unwritten_known && written_digests.size() <= count;
    std::vector<std::uint32_t> positions;
    if (only_unwritten) {
      for (const std::uint32_t at : mirror.unwritten) {
        if (at < written_digests.size()) positions.push_back(at);
      }
      std::sort(positions.begin(), positions.end());
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      for (std::size_t i = written_digests.size(); i < count; ++i) {
        positions.push_back(static_cast<std::uint32_t>(i));
      }
    }
    const std::size_t looked_at = only_unwritten ? positions.size() : count;
    // Without the list, every position to look at must be one whose record the mirror
    // holds; otherwise nothing is written here.
    if (!memories) {
      for (std::size_t k = 0; k < looked_at && !needs_list; ++k) {
        const std::size_t i = only_unwritten ? positions[k] : k;
        if (i < written_digests.size() && written_digests[i] == mirror.digests[i]) continue;
        auto found = rows.find(mirror.ids[i]);
        if (found != rows.end() && found->second.digest == mirror.digests[i]) continue;
        if (!mirror.unwritten_records.contains(static_cast<std::uint32_t>(i))) needs_list = true;
      }
      if (needs_list) return {};
    }
    for (std::size_t k = 0; k < looked_at; ++k) {
      const std::size_t i = only_unwritten ? positions[k] : k;
      const std::int64_t digest_value = mirror.digests[i];
      if (i < written_digests.size() && written_digests[i] == digest_value) continue;
      auto found = rows.find(mirror.ids[i]);
      if (found != rows.end() && found->second.digest == digest_value) continue;
      const auto& memory = record_at(i);
      changed = true;
      if (!row) row.emplace(db, kInsertRow);
      bind_row(*row, memory);
      row->exec();
      if (found == rows.end()) {
        if (!document) document.emplace(db, kInsertDocument);
        bind_document(*document, memory);
        document->exec();
        write_digest(memory, digest_value, db.getLastInsertRowid());
        continue;
      }
      const std::int64_t rowid = found->second.document_rowid;
      SQLite::Statement removed(db, "DELETE FROM memory_records_fts WHERE rowid = ?1");
      removed.bind(1, rowid);
      removed.exec();
      if (!document_at) document_at.emplace(db, kInsertDocumentAt);
      bind_document(*document_at, memory);
      document_at->bind(6, rowid);
      document_at->exec();
      write_digest(memory, digest_value, rowid);
    }
    // Every id of the list now has its row (the list names each id once), so more rows
    // than records means some name ids the list no longer holds.
    if (rows.size() > count) {
      std::vector<std::string> gone;
      for (const auto& [id, left] : rows) {
        if (!holds_id(mirror, id)) gone.push_back(id);
      }
      for (const auto& id : gone) {
        changed = true;
        SQLite::Statement removed_row(db, "DELETE FROM memory_records_index WHERE id = ?1");
        removed_row.bind(1, id);
        removed_row.exec();
        SQLite::Statement removed_document(db, "DELETE FROM memory_records_fts WHERE rowid = ?1");
        removed_document.bind(1, rows.at(id).document_rowid);
        removed_document.exec();
        SQLite::Statement removed_digest(db, "DELETE FROM memory_index_row_digests WHERE id = ?1");
        removed_digest.bind(1, id);
        removed_digest.exec();
        rows.erase(id);
      }
    }
    const bool list_moved = mirror.written_list_version != mirror.list_version;
    if (way.fingerprint_later && mirror.fingerprint_stale) {
      if (changed || mirror.written.empty() || list_moved) {
        // Written like a fingerprint, so the row digests stay tied to it.
        const std::string stand_in = "unhashed-" + token;
        write_fingerprint(db, stand_in, true, token);
        mirror.written = digests_of_value(stand_in, token);
        mirror.unhashed = stand_in;
        ++mirror.write_generation;
      }
    } else if (const std::string& fingerprint = *fingerprint_of(mirror, memories);
               changed || mirror.written.empty() || list_moved || !mirror.unhashed.empty() ||
               memory_index_meta_text(db, "snapshotFingerprint") != fingerprint) {
      write_fingerprint(db, fingerprint, true, token);
      mirror.written = digests_of_value(fingerprint, token);
      mirror.unhashed.clear();
      ++mirror.write_generation;
    }
    if (only_unwritten) {
      for (const std::uint32_t at : positions) {
        if (at < written_digests.size()) mirror.written_digests[at] = mirror.digests[at];
      }
      mirror.written_digests.insert(mirror.written_digests.end(),
                                    mirror.digests.begin() + static_cast<std::ptrdiff_t>(written_digests.size()),
                                    mirror.digests.end());
    } else {
      mirror.written_digests = mirror.digests;
    }
    return {};
  });
  if (!synced) {
    mirror.unwritten_known = false;
    mirror.unwritten.clear();
    mirror.unwritten_records.clear();
    mirror.written_connection = 0;
    if (touched) {
      mirror.written.clear();
      mirror.rows.clear();
      mirror.written_digests.clear();
      mirror.unhashed.clear();
      ++mirror.write_generation;
    }
    return fail(synced.error());
  }
  if (needs_list || (rebuild && !memories)) return false;
  if (rebuild) {
    if (auto rebuilt = rebuild_on(db, *memories, mirror); !rebuilt) return fail(rebuilt.error());
    return true;
  }
  mirror.unwritten.clear();
  mirror.unwritten_records.clear();
  mirror.unwritten_known = true;
  mirror.written_list_version = mirror.list_version;
  mirror.written_connection = version ? way.connection : 0;
  mirror.written_data_version = version.value_or(0);
  return true;
}

// Writes the list the mirror last described, from the records it holds or, when the
// write needs more (or a fingerprint not hashed yet), from a copy of the store's list
// (described anew on the way).
Result<void> sync_described(const AppState& state, SQLite::Database& db, IndexMirror& mirror, SyncWay way = {}) {
  auto synced = sync_on(db, nullptr, mirror, way);
  if (!synced) return fail(synced.error());
  if (*synced) return {};
  auto memories = copy_store_memories(state);
  if (!memories) return fail(memories.error());
  auto again = sync_on(db, &*memories, mirror, way);
  if (!again) return fail(again.error());
  return {};
}

// Writes `memories` into the index through the mirror.
Result<void> sync_list(SQLite::Database& db, const std::vector<vantor::store::UserMemoryRecord>& memories, IndexMirror& mirror,
                       SyncWay way = {}) {
  auto synced = sync_on(db, &memories, mirror, way);
  if (!synced) return fail(synced.error());
  return {};
}

// One bm25 row: the id and the score of its rank.
struct RankedRow {
  std::string id;
  double score = 0.0;
};

Result<std::vector<RankedRow>> ranked_rows(SQLite::Database& db, const std::string& match,
                                           const MemorySearchOptions& options) {
  std::vector<RankedRow> rows;
  try {
    SQLite::Statement search(db, kSearchStatement);
    search.bind(1, match);
    search.bind(2, options.include_archived ? 1 : 0);
    search.bind(3, static_cast<std::int64_t>(memory_fetch_limit(options)));
    while (search.executeStep()) {
      const double rank = search.getColumn(1).getDouble();
      rows.push_back(RankedRow{search.getColumn(0).getString(), memory_hit_score(rank)});
    }
  } catch (const std::exception& failure) {
    return fail(error_text(failure));
  }
  return rows;
}

// The first record of the list carrying each of the rows' ids, found in one look along
// the list (which stops once every id has been met) instead of one look for each row.
std::unordered_map<std::string_view, const vantor::store::UserMemoryRecord*> first_records_of(
    const std::vector<vantor::store::UserMemoryRecord>& memories, const std::vector<RankedRow>& rows) {
  std::unordered_map<std::string_view, const vantor::store::UserMemoryRecord*> found;
  found.reserve(rows.size());
  for (const auto& row : rows) found.emplace(row.id, nullptr);
  std::size_t missing = found.size();
  for (const auto& memory : memories) {
    if (missing == 0) break;
    auto slot = found.find(memory.id);
    if (slot != found.end() && slot->second == nullptr) {
      slot->second = &memory;
      --missing;
    }
  }
  return found;
}

// The rows whose record is in the store and passes the filters, with a copy of that
// record, at most the wanted number. Only the hit records are copied, under the lock.
Result<std::vector<std::pair<MemoryIndexHit, vantor::store::UserMemoryRecord>>> hits_with_records(
    const AppState& state, const std::vector<RankedRow>& rows, const MemorySearchOptions& options) {
  const std::size_t wanted = wanted_of(options);
  return persistence::with_store(state, [&](const vantor::store::AppStore& store) {
    std::vector<std::pair<MemoryIndexHit, vantor::store::UserMemoryRecord>> hits;
    const auto records = first_records_of(store.memories, rows);
    for (const auto& row : rows) {
      if (hits.size() >= wanted) break;
      const vantor::store::UserMemoryRecord* memory = records.at(row.id);
      if (memory == nullptr || !memory_matches_options(*memory, options)) continue;
      hits.emplace_back(MemoryIndexHit{row.id, {"bm25"}, row.score, row.score}, *memory);
    }
    return hits;
  });
}

// The summary of the store's memories, read under the store lock without copying the
// list: a list equal to the one the mirror describes costs a comparison, not a hash of
// every memory; a changed one is described anew (only the changed records are copied and
// hashed). While a write holds the mirror, the fingerprint is computed directly.
// When this process's last write was of the list described and left the fingerprint
// unhashed, the summary's fingerprint is that write's stand-in: the file still holding
// it (and as many rows) proves its rows are that list's, as the token in it belongs to
// no other write. Hashing every line there, archived memories too, was most of the
// search that follows each add or delete. `real` asks for the fingerprint itself.
Result<SnapshotSummary> store_snapshot_summary(const AppState& state, IndexMirror& mirror, bool real = false) {
  return persistence::with_store(state, [&](const vantor::store::AppStore& store) {
    std::unique_lock guard(mirror.lock, std::try_to_lock);
    if (!guard.owns_lock()) return SnapshotSummary{store.memories.size(), memory_snapshot_fingerprint(store.memories)};
    const persistence::StoreWriteMark mark = persistence::store_write_mark(state);
    const bool same_lists = mirror.store_stamp != 0 && mirror.store_stamp == store.memory_lists_stamp &&
                            mirror.ids.size() == store.memories.size();
    if (!mirror.has_list || ((mark.store == 0 || mirror.store_mark != mark) && !same_lists)) {
      describe_list(mirror, store.memories);
      mirror.store_mark = mark;
      mirror.store_stamp = store.memory_lists_stamp;
    }
    if (!real && mirror.fingerprint_stale && !mirror.unhashed.empty() &&
        mirror.written_list_version == mirror.list_version) {
      return SnapshotSummary{store.memories.size(), mirror.unhashed, mirror.list_version, mirror.write_generation,
                             true};
    }
    return SnapshotSummary{store.memories.size(), fingerprint_of(mirror, store.memories), mirror.list_version,
                           mirror.write_generation};
  });
}

// Whether the file is still as this process's last change left it, with the rows and the
// stand-in of the list the summary read: the writer connection's data version moves with
// every commit of any other connection (another program, a hand edit, a search's write
// here), and its file is still the one at the path. The search then needs neither the
// row count, which reads an entry of every row, archived memories' too, nor the stored
// fingerprint. While a change is being written, those two decide as before.
bool left_as_written(const std::filesystem::path& memory_folder, IndexMirror& mirror, const SnapshotSummary& summary) {
  if (!summary.stand_in) return false;
  std::unique_lock writing(mirror.writer_lock, std::try_to_lock);
  if (!writing.owns_lock() || !mirror.writer) return false;
  auto writer = connection_in(mirror.writer, memory_folder);
  if (!writer) return false;
  const auto version = data_version(*writer->db);
  std::lock_guard guard(mirror.lock);
  return version && !mirror.written.empty() && mirror.written_connection == writer->serial &&
         mirror.written_data_version == *version && mirror.write_generation == summary.write_generation &&
         mirror.list_version == summary.list_version && mirror.written_list_version == summary.list_version &&
         mirror.unhashed == summary.fingerprint;
}

using Hits = std::vector<std::pair<MemoryIndexHit, vantor::store::UserMemoryRecord>>;

bool same_options(const MemorySearchOptions& a, const MemorySearchOptions& b) {
  return a.query == b.query && a.scopes == b.scopes && a.types == b.types && a.project_id == b.project_id &&
         a.session_id == b.session_id && a.limit == b.limit && a.include_archived == b.include_archived;
}

// The last hits of a few searches on this thread, with what they were found against:
// the store's memories (the mirror's list version, compared under the store lock), the
// file as this process last wrote it (the write generation), and the file as other
// connections left it (this connection's data version). A chat turn recalls with the
// same query over the same memories round after round; while none of these moved, the
// search would read the same rows and give the same hits.
struct RememberedHits {
  std::string folder;
  MemorySearchOptions options;
  std::uint64_t list_version = 0;
  std::uint64_t write_generation = 0;
  std::uint64_t connection = 0;
  std::int64_t data_version = 0;
  Hits hits;
};

constexpr std::size_t kRememberedSearches = 8;

std::vector<RememberedHits>& remembered_hits() {
  thread_local std::vector<RememberedHits> remembered;
  return remembered;
}

// Makes sure the index mirrors the store's memories (writing what differs when not),
// then runs the search on this thread's pooled connection.
Result<Hits> indexed_hits(const AppState& state, const MemorySearchOptions& options) {
  // A query without terms has nothing to look up: neither the freshness check nor the
  // search opens the database for it.
  const std::string match = memory_fulltext_query(options.query);
  if (match.empty()) return Hits{};
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  IndexMirror& mirror = mirror_of(*root);
  auto summary = store_snapshot_summary(state, mirror);
  if (!summary) return fail(summary.error());
  // No memory can match in a store that holds none: a new workspace's first turns do not
  // make its index file just to find that out. Rows left from memories deleted since go
  // at the next search that has memories to find.
  if (summary->count == 0) return Hits{};
  auto pooled = pooled_index_file(*root);
  if (!pooled) return fail(pooled.error());
  SQLite::Database& db = *pooled->db;
  const std::string folder = root->lexically_normal().string();
  auto& remembered = remembered_hits();
  const auto version_before = data_version(db);
  if (summary->list_version != 0 && version_before) {
    for (const auto& entry : remembered) {
      if (entry.folder == folder && entry.list_version == summary->list_version &&
          entry.write_generation == summary->write_generation && entry.connection == pooled->serial &&
          entry.data_version == *version_before && same_options(entry.options, options)) {
        return entry.hits;
      }
    }
  }
  bool wrote = false;
  std::optional<std::pair<std::int64_t, std::string>> stored;
  if (!left_as_written(*root, mirror, *summary)) {
    auto read = stored_summary(db);
    if (!read) return fail(read.error());
    stored = std::move(*read);
  }
  if (stored && (stored->first != static_cast<std::int64_t>(summary->count) || stored->second != summary->fingerprint)) {
    // A summary read through the mirror left it describing the store's list: that list
    // is written, not a copy of the store's.
    if (summary->list_version != 0) {
      if (auto synced = sync_described(state, db, mirror, {pooled->serial}); !synced) return fail(synced.error());
    } else {
      auto memories = copy_store_memories(state);
      if (!memories) return fail(memories.error());
      if (auto synced = sync_list(db, *memories, mirror, {pooled->serial}); !synced) return fail(synced.error());
    }
    wrote = true;
  }
  auto rows = ranked_rows(db, match, options);
  if (!rows) return fail(rows.error());
  auto hits = hits_with_records(state, *rows, options);
  if (!hits) return fail(hits.error());
  // Kept only when nothing was written on the way: after a write the next search reads
  // the summary (and the versions) again and keeps what it finds then.
  if (!wrote && summary->list_version != 0 && version_before) {
    auto same = std::ranges::find_if(remembered, [&](const RememberedHits& entry) {
      return entry.folder == folder && same_options(entry.options, options);
    });
    if (same != remembered.end()) remembered.erase(same);
    if (remembered.size() >= kRememberedSearches) remembered.erase(remembered.begin());
    remembered.push_back(RememberedHits{folder, options, summary->list_version, summary->write_generation,
                                        pooled->serial, *version_before, *hits});
  }
  return hits;
}

}  // namespace

Result<void> rebuild_memory_index(const AppState& state, const std::vector<vantor::store::UserMemoryRecord>& memories) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  auto db = open_index_file(*root);
  if (!db) return fail(db.error());
  IndexMirror& mirror = mirror_of(*root);
  std::lock_guard guard(mirror.lock);
  if (auto rebuilt = rebuild_on(**db, memories, mirror); !rebuilt) return fail(told_as_the_disk(**db, std::move(rebuilt.error())));
  return {};
}

Result<void> rebuild_memory_index_from_store(const AppState& state) {
  auto memories = copy_store_memories(state);
  if (!memories) return fail(memories.error());
  return rebuild_memory_index(state, *memories);
}

Result<void> ensure_index_matches_snapshot(const AppState& state, const std::vector<vantor::store::UserMemoryRecord>& memories) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  auto pooled = pooled_index_file(*root);
  if (!pooled) return fail(pooled.error());
  auto stored = stored_summary(*pooled->db);
  if (!stored) return fail(stored.error());
  IndexMirror& mirror = mirror_of(*root);
  if (stored->first == static_cast<std::int64_t>(memories.size())) {
    std::lock_guard guard(mirror.lock);
    describe_list(mirror, memories);
    if (stored->second == fingerprint_of(mirror, memories)) return {};
  }
  return sync_list(*pooled->db, memories, mirror, {pooled->serial});
}

Result<void> sync_memory_index(const AppState& state, const std::vector<vantor::store::UserMemoryRecord>& memories) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  auto pooled = pooled_index_file(*root);
  if (!pooled) return fail(pooled.error());
  return sync_list(*pooled->db, memories, mirror_of(*root), {pooled->serial});
}

bool describe_memories_for_index(const std::filesystem::path& memory_folder,
                                 const std::vector<vantor::store::UserMemoryRecord>& memories,
                                 const store::MemoryListTake* catalog_take, const persistence::StoreWriteMark& mark,
                                 std::uint64_t lists_stamp) {
  IndexMirror& mirror = mirror_of(memory_folder);
  std::unique_lock guard(mirror.lock, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  std::size_t known_equal = 0;
  const std::vector<std::size_t>* only_changed = nullptr;
  if (catalog_take && mirror.joint && mirror.joint_list_version == mirror.list_version &&
      mirror.joint_catalog_version == catalog_take->version_before) {
    known_equal = catalog_take->unchanged;
    if (catalog_take->changes_known) only_changed = &catalog_take->changed;
  }
  describe_list(mirror, memories, known_equal, only_changed);
  mirror.store_mark = mark;
  mirror.store_stamp = lists_stamp;
  mirror.joint = catalog_take != nullptr;
  if (catalog_take) {
    mirror.joint_catalog_version = catalog_take->version_after;
    mirror.joint_list_version = mirror.list_version;
  }
  return true;
}

Result<void> sync_memory_index_as_described(const AppState& state, const std::filesystem::path& memory_folder) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  // The workspace moved since: the view described belongs to another folder.
  if (root->lexically_normal() != memory_folder.lexically_normal()) return sync_memory_index_from_store(state);
  IndexMirror& mirror = mirror_of(*root);
  std::lock_guard writing(mirror.writer_lock);
  auto writer = connection_in(mirror.writer, *root);
  if (!writer) return fail(writer.error());
  // Read by `sync_on` only once it holds the mirror's lock. The fingerprint is left to
  // the next search: hashing every memory's line was most of an add.
  return sync_described(state, *writer->db, mirror, {writer->serial, true});
}

void read_memory_index_rows_ahead(const std::filesystem::path& memory_folder) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(index_path(memory_folder), error)) return;
  auto db = open_index_file(memory_folder);
  if (!db) return;
  std::optional<IndexedRows> rows;
  std::string written;
  try {
    // In one read transaction, so the rows are the ones the token's write left.
    (*db)->exec("BEGIN");
    written = memory_index_meta_text(**db, kDigestsOfKey);
    rows = indexed_rows(**db);
    (*db)->exec("COMMIT");
  } catch (const std::exception&) {
    return;
  }
  if (!rows || written.empty()) return;
  IndexMirror& mirror = mirror_of(memory_folder);
  std::lock_guard guard(mirror.lock);
  // A write came first: it knows the rows better.
  if (!mirror.written.empty() || !mirror.rows.empty()) return;
  mirror.rows = std::move(*rows);
  mirror.written = std::move(written);
}

Result<void> settle_memory_index_fingerprint(const AppState& state) {
  auto root = store::memory_root(state);
  if (!root) return fail(root.error());
  IndexMirror& mirror = mirror_of(*root);
  {
    std::lock_guard guard(mirror.lock);
    if (mirror.unhashed.empty()) return {};
  }
  // The fingerprint is hashed from the store's list, under its lock, before the write.
  if (auto summary = store_snapshot_summary(state, mirror, true); !summary) return fail(summary.error());
  auto pooled = pooled_index_file(*root);
  if (!pooled) return fail(pooled.error());
  return sync_described(state, *pooled->db, mirror, {pooled->serial});
}

Result<void> sync_memory_index_from_store(const AppState& state) {
  auto memories = copy_store_memories(state);
  if (!memories) return fail(memories.error());
  return sync_memory_index(state, *memories);
}

bool memory_matches_options(const vantor::store::UserMemoryRecord& memory, const MemorySearchOptions& options) {
  if (!options.include_archived && memory.status.value_or("active") != "active") return false;
  if (!options.scopes.empty() && !listed(options.scopes, memory.scope.value_or("user"))) return false;
  if (!options.types.empty() && !listed(options.types, memory.type)) return false;
  if (options.project_id && memory.project_id != options.project_id) return false;
  if (options.session_id && memory.session_id != options.session_id) return false;
  return true;
}

bool value_matches_options(const Json& memory, const MemorySearchOptions& options) {
  return memory_value_matches_options(memory, options);
}

Result<std::vector<MemoryIndexHit>> search_memory_index_hits(const AppState& state,
                                                             const MemorySearchOptions& options) {
  persistence::await_memory_lists(state.store_path);
  const std::string match = memory_fulltext_query(options.query);
  if (match.empty()) return std::vector<MemoryIndexHit>{};
  std::vector<RankedRow> rows;
  {
    auto root = store::memory_root(state);
    if (!root) return fail(root.error());
    auto pooled = pooled_index_file(*root);
    if (!pooled) return fail(pooled.error());
    auto ranked = ranked_rows(*pooled->db, match, options);
    if (!ranked) return fail(ranked.error());
    rows = std::move(*ranked);
  }
  auto hits = hits_with_records(state, rows, options);
  if (!hits) return fail(hits.error());
  std::vector<MemoryIndexHit> found;
  for (auto& [hit, memory] : *hits) found.push_back(std::move(hit));
  return found;
}

Result<std::vector<Json>> search_memory_records_indexed(const AppState& state, const MemorySearchOptions& options) {
  persistence::await_memory_lists(state.store_path);
  auto hits = indexed_hits(state, options);
  if (!hits) return fail(hits.error());
  std::vector<Json> results;
  if (!hits->empty()) {
    for (auto& [hit, memory] : *hits) {
      Json value = record_io::to_value(memory);
      value["score"] = hit.score;
      value["bm25Score"] = hit.bm25_score;
      value["matchReasons"] = Json::array({"bm25"});
      value["retrievalLanes"] = hit.retrieval_lanes;
      value["ranking"] = Json{{"bm25Score", hit.bm25_score}, {"lexicalScore", 0.0},
                              {"retrievalEngine", kMemoryRetrievalEngine}};
      results.push_back(std::move(value));
    }
    return results;
  }
  const std::size_t wanted = wanted_of(options);
  return persistence::with_store(state, [&](const vantor::store::AppStore& store) {
    std::vector<Json> kept;
    for (auto& value : store::search_memory_list(store.memories, options.query)) {
      if (kept.size() >= wanted) break;
      if (value_matches_options(value, options)) kept.push_back(std::move(value));
    }
    return kept;
  });
}

Result<std::vector<types::MemoryRecallItem>> recall_memory_matches_indexed(const AppState& state,
                                                                         const MemorySearchOptions& options) {
  persistence::await_memory_lists(state.store_path);
  auto hits = indexed_hits(state, options);
  if (!hits) return fail(hits.error());
  std::vector<types::MemoryRecallItem> items;
  items.reserve(hits->size());
  for (auto& [hit, memory] : *hits) {
    items.push_back(types::MemoryRecallItem{
        memory.id,
        memory.type,
        truncate_chars(trim_text(memory.content), 180),
        {"bm25"},
        memory.tags,
        hit.score,
        memory.updated_at.value_or(memory.created_at),
    });
  }
  return items;
}

}  // namespace vantor::memory::index
