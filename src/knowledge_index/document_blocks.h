#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace vantor {
class AppState;
class GlobPattern;
}  // namespace vantor

namespace vantor::knowledge_index {
struct DocumentBlockRecord;
}  // namespace vantor::knowledge_index

namespace vantor::knowledge_index::fulltext_index {
class RebuildLock;
}  // namespace vantor::knowledge_index::fulltext_index

// The block index: the parsed document blocks of every source with their full-text rows.
namespace vantor::knowledge_index::document_blocks {

// The search form of a text, shared by block building, block search and the memory index:
// the letters and digits of every script (by Unicode category, with the marks that follow
// them) kept and lower-cased, every other character a word break, words joined by single
// spaces.
std::string normalize_text(std::string_view text);
// The same into `out`, whose room is kept for the next text.
void normalize_text_into(std::string_view text, std::string& out);

// The text with every character in its simple Unicode lower case (a byte that is not
// UTF-8 kept as it is): the lowering of the search's lexical points, quick over ASCII
// and characters without a lower case of their own.
std::string lower_text(std::string_view text);

// One document of a source as the knowledge tool lists it.
struct IndexedKnowledgeDocument {
  std::string relative_path;
  std::string absolute_path;
  std::string name;  // last component of relative_path, or relative_path itself without one
  std::optional<std::string> file_extension;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::string updated_at;
  std::uint64_t size_bytes = 0;  // read from the file system when listed; 0 when it cannot be
};

// Every operation below makes the catalog ready and works on a connection of its own.
// Each one that changes blocks or their full-text rows ends by rebuilding the whole
// full-text engine index; a failure before its commit leaves both tables as they were and
// the engine index untouched, while a failed rebuild after the commit keeps the change
// and returns the rebuild's error.

// The block with that id, or none when no row has it. A row that does not decode fails.
Result<std::optional<DocumentBlockRecord>> read_block(const AppState& state, const std::string& block_id);

// The number of block rows of the source (0 for an unknown source).
Result<std::int64_t> count_blocks_for_source(const AppState& state, const std::string& source_id);
// Whether the source has a block row at all: one look-up in the source index, where a
// count reads every row of the source's.
Result<bool> source_has_blocks(const AppState& state, const std::string& source_id);
// The same on a connection the caller holds (inside its read transaction, if any).
Result<bool> source_has_blocks_in(SQLite::Database& db, const std::string& source_id);

// The source's documents whose relative path matches `pattern`, at most `limit`, ordered
// by relative path ignoring case: from the cached canonical documents, or, when none of
// those is kept, from the block rows.
Result<std::vector<IndexedKnowledgeDocument>> list_documents_for_source(const AppState& state,
                                                                        const std::string& source_id,
                                                                        const GlobPattern& pattern,
                                                                        std::uint64_t limit);

// Reads the rows of `query` (absolute_path, relative_path, file_extension, title, language,
// updated_at) into documents, keeping those whose relative path matches, and stops once
// `limit` are kept. Fails with the first row that does not decode.
Result<std::vector<IndexedKnowledgeDocument>> collect_indexed_document_rows(SQLite::Statement& query,
                                                                            const GlobPattern& pattern,
                                                                            std::uint64_t limit);

// Replaces every block of the workspace, with its full-text row, by `blocks` in one
// transaction (a repeated block_id fails it), then rebuilds the engine index from them.
Result<void> replace_blocks(const AppState& state, const std::vector<DocumentBlockRecord>& blocks);
// A catalog table replaced whole in the same transaction as the blocks: `fill` writes its
// new rows, on a thread of its own while the blocks are written, into an empty table of
// the catalog's own definition (indexes included) in a scratch database, and throws on
// failure. The rows are then copied over as they are, rowids included, so what it writes
// lands in the one commit with the blocks, or nothing does.
struct WholeTableFill {
  std::string table;
  std::function<void(SQLite::Database& scratch)> fill;
};
// The same, with `before` run first inside that transaction on its connection, while the
// engine index of the blocks and the tables' fills are already being written, and
// `tables` replaced with the blocks. Whatever fails, nothing of `before`, the blocks or
// the tables is written.
Result<void> replace_blocks(const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
                            const std::function<Result<void>(SQLite::Database&)>& before,
                            std::vector<WholeTableFill> tables);

// Removes the source's blocks and their full-text rows in one transaction, then rebuilds
// the engine index from the table.
Result<void> delete_blocks_for_source(const AppState& state, const std::string& source_id);
// Removes the source's blocks and their full-text rows in the caller's transaction on
// `db`, leaving the engine index to the caller; returns the ids of the blocks removed.
// Throws the database's exception.
std::vector<std::string> delete_block_rows_for_source_in(SQLite::Database& db, const std::string& source_id);

// Makes the keyword index anew from every block row, then rebuilds the engine index.
Result<void> rebuild_fts_index(const AppState& state);

// Rebuilds the engine index from every block row, read whole before anything is written;
// a read failure leaves the index as it was.
Result<void> rebuild_fulltext_from_db(const AppState& state);
// The same for a caller that already holds the engine's rebuild lock.
Result<void> rebuild_fulltext_from_db_holding(const AppState& state, const fulltext_index::RebuildLock& held);

// One block from a result row of the 32 block columns in table order; the first column of
// the wrong type fails the row.
Result<DocumentBlockRecord> row_to_document_block(SQLite::Statement& row);

// The 32 block columns in table order, for a SELECT whose rows `row_to_document_block` reads.
extern const char* const kBlockColumns;

// The condition on a block row that it is of the document whose id `document` (a bound
// parameter or a column) gives, in the form the block table's indexes answer.
std::string of_document_sql(std::string_view document);

// The 32 columns a block insert names, in the order of `kBlockColumns`: a block's id, its
// document's id and its absolute path are written to the columns that keep them only when
// they are not the ones the table makes.
extern const char* const kBlockInsertColumns;

// Binds the block's 32 values, in the order of `kBlockInsertColumns`, as ?1 to ?32 of a
// block insert.
void bind_block_row(SQLite::Statement& insert_block, const DocumentBlockRecord& block);

// The full-text row insert (block_id, source_id, title, text, normalized_text,
// relative_path as ?1 … ?6, the block's rowid as ?7) and the binding of a block's values
// to it.
std::string mirror_insert_sql();
void bind_mirror_row(SQLite::Statement& insert_mirror, const DocumentBlockRecord& block, std::int64_t rowid);

// Block rows are numbered by source: every block of one source has its rowid in one range
// of 2^32 numbers (range k holds k·2^32 to (k+1)·2^32 − 1) that no other source uses, and
// each full-text row carries its block's rowid. So the keyword and substring indexes are
// narrowed to a source by a rowid range instead of a look at every matching row. Range 0
// holds rows numbered before this rule (of any source); they are renumbered when the
// catalog is opened, and a search still filters them row by row.
constexpr int kSourceRowidBits = 32;
std::pair<std::int64_t, std::int64_t> rowid_range_of_slot(std::int64_t slot);
// The rowid range of the source's blocks, or none when it has no block. Throws the
// database's exception.
std::optional<std::pair<std::int64_t, std::int64_t>> source_rowid_range(SQLite::Database& db,
                                                                        const std::string& source_id);
// Hands out the next rowid of a source's range, on the caller's connection and
// transaction (the first block of a source without rows opens a range after the highest
// in use). Throws when a range is used up.
class BlockRowids {
 public:
  explicit BlockRowids(SQLite::Database& db);
  std::int64_t next_for(const std::string& source_id);

 private:
  SQLite::Database& db_;
  std::unordered_map<std::string, std::int64_t> next_;
};

// Inserts the blocks in order, numbered by source, each with its full-text row when
// `with_mirror`, on the caller's connection and transaction. Database failures are thrown.
void insert_block_rows(SQLite::Database& db, const std::vector<DocumentBlockRecord>& blocks, bool with_mirror);

}  // namespace vantor::knowledge_index::document_blocks

namespace vantor::knowledge_index {

// One indexed document block: one row of `knowledge_document_blocks`, its fields in the
// table's column order (the order rows are written and read back in).
struct DocumentBlockRecord {
  std::string block_id;
  std::string document_id;
  std::string source_id;
  std::string source_name;
  std::string root_path;
  std::string absolute_path;
  std::string relative_path;
  std::optional<std::string> file_extension;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::string content_origin = "native";
  std::optional<double> ocr_confidence;
  std::optional<std::string> visual_unit_id;
  std::optional<std::string> source_document_id;
  std::string evidence_refs_json = "[]";  // a JSON array, kept as text
  std::optional<std::string> jurisdiction;
  std::optional<std::string> authority;
  std::optional<std::int64_t> authority_level;
  std::optional<std::string> effective_date;
  std::optional<std::string> expiry_date;
  std::optional<std::string> document_type;
  bool is_superseded = false;
  std::optional<std::int64_t> page;
  std::string block_type;
  std::string section_path_json = "[]";  // a JSON array of texts, kept as text
  std::int64_t block_index = 0;
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;
  std::string text;
  std::string normalized_text;
  std::string semantic_vector_json = "[]";  // stored vector text, as `stored_vectors::parse` reads it
  std::string updated_at;  // the source item's update time handed to the block builder
};

}  // namespace vantor::knowledge_index
