#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge_index/document_blocks.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

// The quotable spans of document blocks that citations point at. A block's anchors
// depend on its row alone and take microseconds to cut, so a build stores none: they are
// cut from the block when read. Anchor rows an older build stored are read as they are,
// until the next build of their documents removes them.
namespace vantor::knowledge_index::document_blocks {
struct DocumentBlockHit;
}

namespace vantor::knowledge_index::citation_anchors {

// One row of `knowledge_citation_anchors` to write, in column order.
struct CitationAnchorRecord {
  std::string anchor_id;  // block id "@" char_start "-" char_end "-" ordinal within the block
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
  std::optional<std::int64_t> page;
  std::string block_type;
  std::string section_path_json;
  std::int64_t char_start = 0;  // characters of the block text, from 0
  std::int64_t char_end = 0;    // exclusive
  std::int64_t line_start = 1;  // lines of the document (of its page), as the block's own line_start
  std::int64_t line_end = 1;
  std::string quote_text;
  std::string normalized_quote_text;
  std::string updated_at;

  bool operator==(const CitationAnchorRecord&) const = default;
};

// An anchor read back, with its section path decoded.
struct CitationAnchor {
  std::string anchor_id;
  std::string block_id;
  std::string document_id;
  std::string source_id;
  std::string source_name;
  std::string root_path;
  std::string relative_path;
  std::string absolute_path;
  std::optional<std::string> file_extension;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::optional<std::int64_t> page;
  std::string block_type;
  std::vector<std::string> section_path;
  std::int64_t char_start = 0;
  std::int64_t char_end = 0;
  std::int64_t line_start = 1;
  std::int64_t line_end = 1;
  std::string quote_text;

  // The object handed to the knowledge tools; the relative path goes out as "path".
  Json to_json() const;
};

// Cuts every block's text into its sentences (`sentence_ends`, in the block's language;
// a line feed always ends one), a sentence longer than 280 characters into spans of 280
// whose quotes carry "…" where the sentence goes on; blank spans are dropped. A span's lines are the document's,
// counted on from the block's `line_start`, so a citation and its block's hit name the
// same line. No database access.
std::vector<CitationAnchorRecord> build_anchors_for_blocks(const std::vector<DocumentBlockRecord>& blocks);

// White-space runs collapsed to one space, ends trimmed, then lower-cased.
std::string normalize_text(std::string_view text);

// The texts of a JSON array of texts; anything unreadable gives the empty list.
std::vector<std::string> decode_section_path(std::string_view json_text);

// One result row of the anchor column list.
Result<CitationAnchor> row_to_anchor(SQLite::Statement& row);

// The anchor with this id, stored or of the block the id names, absent when there is none.
// An id handed out when the block's spans were cut otherwise reads the text of its
// character range while the block holds it.
Result<std::optional<CitationAnchor>> read_anchor(const AppState& state, const std::string& anchor_id);

// Every anchor of the block in text order: the stored ones, else the block's own.
Result<std::vector<CitationAnchor>> anchors_for_block(const AppState& state, const std::string& block_id);

// The block's anchors (stored, else its own) that contain the query ("%" and "_" act
// as wildcards), at most max(limit, 1); when none does, the block's first anchors instead.
Result<std::vector<CitationAnchor>> anchors_for_block_query(const AppState& state, const std::string& block_id,
                                                           const std::string& query, std::size_t limit);

// Whether the catalog holds any stored anchor, read on `db` (in the caller's transaction,
// if it has one). Throws the database's exception.
bool catalog_has_stored_anchors(SQLite::Database& db);

// What sets a block's own anchor apart from the other anchors of its block; its other
// fields are the block's. The quote lies in the text it was cut from, or, for a span cut
// for length, in `marked_quote`.
struct AnchorSpan {
  std::string anchor_id;
  std::int64_t char_start = 0;
  std::int64_t char_end = 0;
  std::int64_t line_start = 1;
  std::int64_t line_end = 1;
  std::string_view quote_text;
  std::string marked_quote;  // the quote with its "…" marks, when it was cut for length
};

// The anchors of a search's hits as `anchors_for_block_query` gives them for blocks
// without stored anchors, cut from the text the search read with each hit, as spans of
// its text (the hit's fields are their block fields): a search writes its hits' anchors
// without copying each block's fields into each anchor. The query is normalised once for
// the search, and the room the cutting takes is kept from one hit to the next.
class HitAnchorCutter {
 public:
  HitAnchorCutter(const std::string& query, std::size_t limit);

  // The hit's anchors; none for a hit read without its text. Valid until the next call.
  const std::vector<AnchorSpan>& cut(const document_blocks::DocumentBlockHit& hit);
  // The same for any block's text.
  const std::vector<AnchorSpan>& cut(std::string_view block_id, std::string_view text, std::int64_t line_start,
                                     std::string_view language);

  // The LIKE pattern an anchor's normalised quote matches when it holds the query.
  const std::string& pattern() const { return pattern_; }
  std::size_t limit() const { return limit_; }

 private:
  struct Span {
    std::size_t start, end;
    std::int64_t line, ordinal;
    std::string_view quote;
    bool cut_before, cut_after;
  };
  std::string pattern_;
  std::size_t limit_;
  // A text every span that matches holds as it is (the pattern's longest run of
  // ideographs), or empty.
  std::string needed_;
  std::string normalized_;
  std::vector<Span> first_;
  std::vector<Span> matching_;
  std::vector<AnchorSpan> spans_;
};

// `anchors_for_block_query` for many blocks on one open connection to a ready catalog:
// the statements are prepared, and the query and limit bound, once for every block.
class BlockAnchorQuery {
 public:
  static Result<BlockAnchorQuery> prepare(SQLite::Database& db, const std::string& query, std::size_t limit);
  BlockAnchorQuery(BlockAnchorQuery&&) noexcept;
  BlockAnchorQuery& operator=(BlockAnchorQuery&&) noexcept;
  ~BlockAnchorQuery();

  // The block's anchors that contain the query, else its first anchors, at most the limit.
  Result<std::vector<CitationAnchor>> find(const std::string& block_id);
  // The same for a search's hit: a block without stored anchors has them cut from the
  // text and fields the search read, when it read them.
  Result<std::vector<CitationAnchor>> find(const document_blocks::DocumentBlockHit& hit);

 private:
  BlockAnchorQuery(SQLite::Database& db, std::unique_ptr<SQLite::Statement> matching,
                   std::unique_ptr<SQLite::Statement> first, HitAnchorCutter cutter);
  SQLite::Database* db_;
  std::unique_ptr<SQLite::Statement> matching_;
  std::unique_ptr<SQLite::Statement> first_;
  // Prepared at the first block whose anchors are cut from its row: a search's hits
  // mostly carry the text they were read with.
  std::unique_ptr<SQLite::Statement> block_;
  HitAnchorCutter cutter_;
};

// Replaces every anchor of the catalog (an empty list empties the table).
Result<void> replace_anchors(const AppState& state, const std::vector<CitationAnchorRecord>& records);

// Inserts the records with one prepared statement on the caller's transaction.
Result<void> insert_anchor_records(SQLite::Database& db, const std::vector<CitationAnchorRecord>& records);

// Removes the documents' anchors. An empty list touches nothing.
Result<void> delete_anchors_for_documents(const AppState& state, const std::vector<std::string>& document_ids);

// Removes the source's anchors; deleting none is success.
Result<void> delete_anchors_for_source(const AppState& state, const std::string& source_id);
// The same on `db`, in the caller's transaction. Throws the database's exception.
void delete_anchors_for_source_in(SQLite::Database& db, const std::string& source_id);

}  // namespace vantor::knowledge_index::citation_anchors
