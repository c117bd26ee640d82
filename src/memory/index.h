#pragma once

// The memory full-text index: index.sqlite in the memory folder, an FTS5 table ranked
// with bm25 that mirrors the store's memories. The store stays the source of truth:
// before every indexed search the index is checked against the store's memories (row
// count and a snapshot fingerprint) and rebuilt in full when it no longer matches.
// Every operation opens its own connection and drops it when done.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "memory/store_files.h"
#include "memory/types.h"
#include "store/memory_records.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::memory::index {

// The schema version written into the meta table.
inline constexpr const char* kMemoryIndexSchemaVersion = "memory-index-v1";
// The engine named in search results and diagnostics.
inline constexpr const char* kMemoryRetrievalEngine = "sqlite-fts5-bm25";
inline constexpr const char* kMemoryIndexFileName = "index.sqlite";

// One row of the full-text search.
struct MemoryIndexHit {
  std::string id;
  std::vector<std::string> retrieval_lanes;  // always {"bm25"}
  double score = 0.0;                         // 0 to 12, higher is better
  double bm25_score = 0.0;                    // equal to score
};

// An open connection to index.sqlite (created with its folder when missing) with the
// schema, the column upgrades and the schema version in place. A file made anew never
// takes up the "-wal" and "-shm" files that a deleted one left beside it.
Result<std::unique_ptr<SQLite::Database>> open_memory_index(const AppState& state);

// The value stored under a meta key ("schemaVersion", "snapshotFingerprint"); empty
// when it cannot be read.
std::string memory_index_meta_text(SQLite::Database& db, std::string_view key);

// "SELECT COUNT(*) FROM memory_records_index".
Result<std::int64_t> memory_index_row_count(SQLite::Database& db);

// Adds `column` with `definition` to memory_records_index unless it has a column of
// exactly that name.
Result<void> ensure_column(SQLite::Database& db, std::string_view column, std::string_view definition);

// Every pair of adjacent characters of a word that holds at least one ideograph
// U+4E00..U+9FFF; nothing for other words and words of one character.
std::vector<std::string> cjk_bigrams(std::string_view word);

// The search_text column of a record: the combined fields, their normalised form and
// the CJK bigrams of that form.
std::string memory_document_text(const vantor::store::UserMemoryRecord& memory);

// The FTS5 query of a search text: its normalised words and their CJK bigrams, each
// quoted, sorted, without repeats, joined by " OR "; empty when there is no term.
std::string memory_fulltext_query(std::string_view query);

// The score of a bm25 rank (lower ranks are better): 0 to 12.
double memory_hit_score(double bm25_rank);

// How many rows the search statement asks for to give `limit` results: more when a
// filter is applied after the query.
std::size_t memory_fetch_limit(const MemorySearchOptions& options);

// 16 lower-case hex digits of SipHash-1-3 (zero key) over the records' sorted
// fingerprint lines; the order of the list does not matter.
std::string memory_snapshot_fingerprint(const std::vector<vantor::store::UserMemoryRecord>& memories);

// Empties the index and fills it with every record of the list (archived ones too) and
// the list's fingerprint, in one transaction; a failure rolls it all back.
Result<void> rebuild_memory_index(const AppState& state, const std::vector<vantor::store::UserMemoryRecord>& memories);
Result<void> rebuild_memory_index_from_store(const AppState& state);

// Makes the index mirror the list, writing only the rows of records added, changed or
// removed since the index was last written (a full rebuild when the file's row digests
// cannot be trusted or the list names an id twice); the index it leaves is the one a
// full rebuild from the list gives. The memory changes use it instead of a full rebuild,
// which cost a whole rewrite of a large index per added memory.
Result<void> sync_memory_index(const AppState& state, const std::vector<vantor::store::UserMemoryRecord>& memories);
Result<void> sync_memory_index_from_store(const AppState& state);

// The same two steps without a copy of the list: under the store lock,
// `describe_memories_for_index` lets this process's view of the folder's index follow
// the store's memories (copying only the records that differ from the view); false when
// another thread holds the view, and then the caller syncs from a copy. Afterwards,
// outside the lock, `sync_memory_index_as_described` writes the view (or a later one
// described since) into the index of that folder; when the workspace now names another
// folder, that folder's index is synced from a copy of the store's memories instead.
// `catalog_take`, the catalog texts' take of the same list under the same lock, lets
// the records that take found unchanged go uncompared while this view and the catalog
// texts last took the same list.
// When that take was told what changed, only the memories it changed and those added
// are compared.
// `mark`, the store's write mark of the change the caller is in, and `lists_stamp`, the
// store's memory lists stamp, let the searches that follow skip comparing the list
// while the store (or its memory lists) has not changed since.
bool describe_memories_for_index(const std::filesystem::path& memory_folder,
                                 const std::vector<vantor::store::UserMemoryRecord>& memories,
                                 const store::MemoryListTake* catalog_take = nullptr,
                                 const persistence::StoreWriteMark& mark = {}, std::uint64_t lists_stamp = 0);
Result<void> sync_memory_index_as_described(const AppState& state, const std::filesystem::path& memory_folder);

// Reads the rows of the folder's index file, when there is one, ahead of the first write
// of this process (the first look at the folder starts it): that write then looks up
// only the rows it changes instead of reading every row first. The rows are kept only
// while nothing was written through the folder's view since, and the write still checks
// them against the file's row count and the token of its last write.
void read_memory_index_rows_ahead(const std::filesystem::path& memory_folder);

// An add writes its rows without hashing the list's fingerprint: the file's
// "snapshotFingerprint" then holds a stand-in that matches no list. The searches that
// follow take the file as current while it still holds this process's stand-in for the
// list described; the real fingerprint is written once a search cannot tell that (the
// memories changed some other way, another writer wrote the file, a start), or by this.
// This writes it now, when this process's last write left one.
Result<void> settle_memory_index_fingerprint(const AppState& state);

// Brings the index in line with the list unless its row count and fingerprint already
// match.
Result<void> ensure_index_matches_snapshot(const AppState& state, const std::vector<vantor::store::UserMemoryRecord>& memories);

// The search filters (status unless archived ones are wanted, scopes, types, project,
// session) on a record and on a memory's JSON form.
bool memory_matches_options(const vantor::store::UserMemoryRecord& memory, const MemorySearchOptions& options);
bool value_matches_options(const Json& memory, const MemorySearchOptions& options);

// The bm25 hits of the options' query whose record is in the store and passes the
// filters, best first, at most `limit`. A query without terms gives no hits and opens
// no database.
Result<std::vector<MemoryIndexHit>> search_memory_index_hits(const AppState& state, const MemorySearchOptions& options);

// The hits as memory JSON objects with "score", "bm25Score", "matchReasons",
// "retrievalLanes" and "ranking"; without hits, the plain search filtered and cut.
Result<std::vector<Json>> search_memory_records_indexed(const AppState& state, const MemorySearchOptions& options);

// The hits as recall items; empty without hits.
Result<std::vector<types::MemoryRecallItem>> recall_memory_matches_indexed(const AppState& state,
                                                                         const MemorySearchOptions& options);

// The report of "memory:diagnostics": path, exists, schemaVersion,
// expectedSchemaVersion, indexedCount, memoryCount, activeCount, fingerprintMatches
// and retrievalEngine.
Result<Json> memory_index_diagnostics(const AppState& state);

}  // namespace vantor::memory::index
