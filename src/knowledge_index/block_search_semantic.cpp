#include "knowledge_index/block_search_detail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/async.h"
#include "base/clock.h"
#include "base/glob.h"
#include "base/json.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "http_utils/text.h"
#include "knowledge_index/block_rerank.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/engine_time.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/hybrid.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/row_statement.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/stored_vectors.h"

namespace vantor::knowledge_index::document_blocks {

namespace block_search_detail {

// The error a row of the semantic pass fails the search with, read again by its rowid the
// way the pass reads a row whole: its path and id, its vector, then every candidate column.
std::string semantic_row_error(SQLite::Database& db, std::int64_t rowid) {
  try {
    SQLite::Statement row(db, std::string("SELECT ") + kSemanticPassColumns +
                                  " FROM knowledge_document_blocks WHERE rowid = ?1");
    row.bind(1, rowid);
    if (row.executeStep()) {
      if (auto path = column_text(row, 6); !path) return path.error().message();
      if (auto block_id = column_text(row, 0); !block_id) return block_id.error().message();
      if (row.getColumn(30).isNull()) return column_text(row, 30).error().message();
      if (auto candidate = row_to_search_candidate(row); !candidate) return candidate.error().message();
    }
  } catch (const std::exception& failure) {
    return database_error_text(failure).message();
  }
  return kRowChanged;
}

// The rows of the semantic pass from place `from` on, at most `count` of them, read and
// compared as the pass reads them, with the places of `compared` and `failures` counted
// within this part.
struct SemanticRows {
  CandidateList candidates;
  std::vector<SemanticPass::Compared> compared;
  std::vector<double> similarity_of;
  // The rows kept whose column types a candidate does not accept, by their place in
  // `compared`, with the error each fails the search with should its similarity be
  // above 0.
  std::vector<std::pair<std::size_t, std::string>> failures;
  // The error of a row that fails the search whatever its similarity, after the rows kept;
  // no row after it is read.
  std::optional<std::string> stopped;
};

// One part of the semantic pass over the source's first rows, in the order the plain read
// of them takes: every vector whose path the pattern keeps is compared with the query
// vector, through the numbers kept for its row while its text is unchanged. A row has
// every candidate column's type checked as a whole read checks it; only the fields its
// ranking needs are copied out of it.
Result<SemanticRows> read_semantic_rows(SQLite::Database& db, const std::string& source_id,
                                        const GlobPattern& pattern, const std::vector<double>& query_vector,
                                        const RuleInputs& rules, std::int64_t from, std::int64_t count) {
  SemanticRows out;
  try {
    // The pass reads the same 1200 rows on every hybrid search: the pooled connection
    // keeps their pages in the same room the search's own connection has.
    use_search_cache(db);
    // Of the fields a kept hit reads again by `rowid`, only the stored types.
    static const std::string columns = with_types_only(kSemanticPassColumns, kSemanticTypeOnlyColumns);
    RowStatement rows(db, "SELECT " + columns + " FROM knowledge_document_blocks WHERE source_id = ?1 LIMIT ?2 OFFSET ?3");
    rows.bind(1, std::string_view(source_id));
    rows.bind(2, count);
    rows.bind(3, from);
    auto owned_text = [&rows](int index) { return owned(rows.optional_text(index)); };
    // The columns before the text; the text and the vector in the candidate's places
    // are constants here.
    constexpr int kCheckedColumns = kTextColumn;
    constexpr int kSemanticVectorColumn = 30;
    constexpr int kSemanticRowidColumn = 31;
    // At most `count` rows are read: the candidates stay where they are made.
    out.candidates = CandidateList(static_cast<std::size_t>(count));
    out.compared.reserve(static_cast<std::size_t>(count));
    out.similarity_of.reserve(static_cast<std::size_t>(count));
    PathFilter path_filter(pattern);
    stored_vectors::VectorPass vectors(catalog_file_of(db));
    while (rows.step()) {
      if (rows.type(6) != SQLITE_TEXT || rows.type(0) != SQLITE_TEXT) {
        out.stopped = semantic_row_error(db, rows.integer(kSemanticRowidColumn));
        break;
      }
      const std::string_view path = rows.text(6);
      if (!path_filter.matches(path)) continue;
      if (rows.type(kSemanticVectorColumn) == SQLITE_NULL) {
        out.stopped = semantic_row_error(db, rows.integer(kSemanticRowidColumn));
        break;
      }
      SemanticPass::Compared& row = out.compared.emplace_back();
      out.similarity_of.push_back(
          vectors.similarity(query_vector, rows.integer(kSemanticRowidColumn), rows.text(kSemanticVectorColumn)));
      bool readable = true;
      for (int i = 0; i < kCheckedColumns && readable; ++i) {
        readable = accepted(kCandidateColumnKinds[static_cast<std::size_t>(i)],
                            stored_type(rows, i, kSemanticTypeOnlyColumns));
      }
      if (!readable) {
        row.block_id = rows.text(0);
        out.failures.emplace_back(out.compared.size() - 1, semantic_row_error(db, rows.integer(kSemanticRowidColumn)));
        continue;
      }
      // Only what the ranking needs; the rest of the fields and the text are read by
      // `rowid` for the hits kept.
      SearchCandidate& c = out.candidates.add();
      row.candidate = &c;
      c.fields_read = false;
      c.text_read = false;
      c.rowid = rows.integer(kSemanticRowidColumn);
      c.block_id = rows.text(0);
      c.relative_path = path;
      c.language = owned_text(9);
      c.content_origin = rows.text(10);
      if (rows.type(11) != SQLITE_NULL) c.ocr_confidence = rows.number(11);
      if (rows.type(17) != SQLITE_NULL) c.authority_level = rows.integer(17);
      c.effective_date = owned_text(18);
      c.expiry_date = owned_text(19);
      c.document_type = owned_text(20);
      c.is_superseded = rows.integer(21) != 0;
      if (rows.type(22) != SQLITE_NULL) c.page = rows.integer(22);
      c.block_type = rows.text(23);
      c.block_index = rows.integer(25);
      c.semantic_vector_json = "[]";
      // A row above 0 may join the search's candidates: its rule scores are worked out
      // here, beside the search, rather than by the ranking after it.
      if (out.similarity_of.back() > 0) c.rule_scores = rule_scores_of(c, rules.query_language, rules.today);
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return out;
}

// The semantic pass's rows are read in this many parts at once, the first on the worker
// that runs the pass and each other one on a worker of its own, so that the pass takes
// about a third as long.
constexpr std::int64_t kSemanticParts = 3;
constexpr std::int64_t kSemanticRowsPerPart = (kSemanticRowLimit + kSemanticParts - 1) / kSemanticParts;

// The semantic pass over the source's first rows, on connections of its own so that it
// runs beside the keyword passes, in parts read at once. The parts join in row order as
// one read of the rows would give them: a row above 0 that a candidate cannot be made of
// fails the search with the text a whole read of it gives, the first such row first, and
// a row that stops the read leaves the rows after it unread.
Result<SemanticPass> semantic_pass(const AppState& state, const std::string& source_id,
                                   const GlobPattern& pattern, const std::vector<double>& query_vector,
                                   const RuleInputs& rules) {
  std::deque<SidePass<SemanticRows>> later;
  for (std::int64_t from = kSemanticRowsPerPart; from < kSemanticRowLimit; from += kSemanticRowsPerPart) {
    later.emplace_back([&state, &source_id, &pattern, &query_vector, &rules, from]() -> Result<SemanticRows> {
      auto db = pooled_catalog_connection(state);
      if (!db) return fail(db.error());
      return read_semantic_rows(**db, source_id, pattern, query_vector, rules, from,
                                std::min(kSemanticRowsPerPart, kSemanticRowLimit - from));
    });
  }
  auto db = pooled_catalog_connection(state);
  if (!db) return fail(db.error());
  auto first = read_semantic_rows(**db, source_id, pattern, query_vector, rules, 0, kSemanticRowsPerPart);
  if (!first) return fail(first.error());
  // The parts' candidates stay in the lists they were read into.
  SemanticPass out;
  out.lists.reserve(static_cast<std::size_t>(kSemanticParts));
  SemanticRows rows = std::move(*first);
  out.lists.push_back(std::move(rows.candidates));
  rows.compared.reserve(static_cast<std::size_t>(kSemanticRowLimit));
  rows.similarity_of.reserve(static_cast<std::size_t>(kSemanticRowLimit));
  for (auto& part : later) {
    if (rows.stopped) break;
    auto rest = part.get();
    if (!rest) return fail(rest.error());
    const std::size_t compared_before = rows.compared.size();
    rows.compared.insert(rows.compared.end(), std::make_move_iterator(rest->compared.begin()),
                         std::make_move_iterator(rest->compared.end()));
    out.lists.push_back(std::move(rest->candidates));
    rows.similarity_of.insert(rows.similarity_of.end(), rest->similarity_of.begin(), rest->similarity_of.end());
    for (auto& [place, failure] : rest->failures) rows.failures.emplace_back(place + compared_before, std::move(failure));
    rows.stopped = std::move(rest->stopped);
  }

  // The rows in the order they were read, as one whole read of each would take them: the
  // first row above 0 that a candidate cannot be made of fails the search.
  for (const auto& [place, failure] : rows.failures) {
    if (rows.similarity_of[place] > 0) return fail(failure);
  }
  if (rows.stopped) return fail(std::move(*rows.stopped));
  out.compared = std::move(rows.compared);
  // (row, similarity) of the rows above 0, for their ranks.
  std::vector<std::pair<std::size_t, double>> above;
  above.reserve(out.compared.size());
  for (std::size_t i = 0; i < out.compared.size(); ++i) {
    out.compared[i].similarity = rows.similarity_of[i];
    if (rows.similarity_of[i] > 0) above.emplace_back(i, rows.similarity_of[i]);
  }
  std::stable_sort(above.begin(), above.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (std::size_t rank = 0; rank < above.size(); ++rank) out.compared[above[rank].first].rank = rank;
  out.above = above.size();
  return out;
}

}  // namespace block_search_detail

}  // namespace vantor::knowledge_index::document_blocks
