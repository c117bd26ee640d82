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

const char* const kCandidateColumns =
    "block_id, document_id, source_id, source_name, root_path, absolute_path, relative_path, file_extension, "
    "title, language, content_origin, ocr_confidence, visual_unit_id, source_document_id, evidence_refs_json, "
    "jurisdiction, authority, authority_level, effective_date, expiry_date, document_type, is_superseded, page, "
    "block_type, section_path_json, block_index, line_start, line_end, text, semantic_vector_json";

namespace block_search_detail {

// The same columns with an empty vector, for a search that never compares vectors: the
// vector is the largest value of a row.
const char* const kCandidateColumnsWithoutVector =
    "block_id, document_id, source_id, source_name, root_path, absolute_path, relative_path, file_extension, "
    "title, language, content_origin, ocr_confidence, visual_unit_id, source_document_id, evidence_refs_json, "
    "jurisdiction, authority, authority_level, effective_date, expiry_date, document_type, is_superseded, page, "
    "block_type, section_path_json, block_index, line_start, line_end, text, '[]'";

// The semantic pass's columns: the candidate columns without the text, which only a kept
// hit's snippet needs, and with the vector apart at the end; then the rowid the vector is
// kept by and the text is read by later.
const char* const kSemanticPassColumns =
    "block_id, document_id, source_id, source_name, root_path, absolute_path, relative_path, file_extension, "
    "title, language, content_origin, ocr_confidence, visual_unit_id, source_document_id, evidence_refs_json, "
    "jurisdiction, authority, authority_level, effective_date, expiry_date, document_type, is_superseded, page, "
    "block_type, section_path_json, block_index, line_start, line_end, '', '[]', semantic_vector_json, rowid";

// The catalog file a connection reads, which the vectors read from it are kept for.
std::string catalog_file_of(SQLite::Database& db) {
  const char* file = sqlite3_db_filename(db.getHandle(), "main");
  return file ? std::string(file) : std::string();
}

// The rows of a statement selecting `kCandidateColumns` (or the same without the vector)
// and then the rowid.
template <typename Bind>
Result<std::vector<SearchCandidate>> read_candidates(SQLite::Database& db, const std::string& sql, Bind bind) {
  std::vector<SearchCandidate> out;
  try {
    SQLite::Statement statement(db, sql);
    bind(statement);
    while (engine_time::step(statement)) {
      auto candidate = row_to_search_candidate(statement);
      if (!candidate) return fail(candidate.error());
      candidate->rowid = statement.getColumn(30).getInt64();
      out.push_back(std::move(*candidate));
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return out;
}

// A list of columns with those of `type_only` (by place) as their stored types' names.
std::string with_types_only(std::string_view columns, const TypeOnlyColumns& type_only) {
  std::string out;
  std::size_t place = 0;
  for (std::size_t at = 0; at <= columns.size(); ++place) {
    std::size_t end = columns.find(", ", at);
    if (end == std::string_view::npos) end = columns.size();
    const std::string_view column = columns.substr(at, end - at);
    if (!out.empty()) out += ", ";
    if (place < type_only.size() && type_only[place]) {
      out += "typeof(";
      out += column;
      out += ')';
    } else {
      out += column;
    }
    at = end + 2;
  }
  return out;
}

// What the FTS5 pass and the engine read of a row: the candidate columns, those of
// `kTypeOnlyColumns` as their stored types' names, then the block's normalised text and
// its rowid.
const std::string& scoring_columns(bool with_vectors) {
  static const std::string with = with_types_only(kCandidateColumns, kTypeOnlyColumns) + ", normalized_text, rowid";
  static const std::string without =
      with_types_only(kCandidateColumnsWithoutVector, kTypeOnlyColumns) + ", normalized_text, rowid";
  return with_vectors ? with : without;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// The error of reading the row whole, for a row whose stored types a candidate does not
// accept: the same text a whole read of it gives.
std::string whole_row_error(SQLite::Database& db, std::int64_t rowid, bool with_vectors) {
  try {
    SQLite::Statement row(db, std::string("SELECT ") +
                                  (with_vectors ? kCandidateColumns : kCandidateColumnsWithoutVector) +
                                  " FROM knowledge_document_blocks WHERE rowid = ?1");
    row.bind(1, rowid);
    if (row.executeStep()) {
      auto candidate = row_to_search_candidate(row);
      if (!candidate) return candidate.error().message();
    }
  } catch (const std::exception& failure) {
    return database_error_text(failure).message();
  }
  return kRowChanged;
}

// Rowids as the JSON array a statement reads with `json_each`.
std::string rowid_list(const std::vector<std::int64_t>& rowids) {
  std::string list = "[";
  list.reserve(rowids.size() * 8 + 2);
  for (const std::int64_t rowid : rowids) {
    if (list.size() > 1) list += ',';
    list += std::to_string(rowid);
  }
  list += ']';
  return list;
}

}  // namespace block_search_detail

using namespace block_search_detail;

#define VANTOR_CANDIDATE_COLUMN(field, read) \
  do {                                       \
    auto value = (read);                     \
    if (!value) return fail(value.error());  \
    field = std::move(*value);               \
  } while (false)

namespace {

// A text column read straight into a candidate's string, failing as `column_text` fails.
Result<void> read_text_column(SQLite::Statement& row, int index, std::pmr::string& field) {
  const SQLite::Column column = row.getColumn(index);
  if (column.getType() != SQLITE_TEXT) return fail(column_text(row, index).error());
  const char* text = column.getText();
  field.assign(text, static_cast<std::size_t>(column.getBytes()));
  return {};
}

}  // namespace

Result<SearchCandidate> row_to_search_candidate(SQLite::Statement& row) {
  SearchCandidate c;
  if (auto read = read_text_column(row, 0, c.block_id); !read) return fail(read.error());
  VANTOR_CANDIDATE_COLUMN(c.document_id, column_text(row, 1));
  VANTOR_CANDIDATE_COLUMN(c.source_id, column_text(row, 2));
  VANTOR_CANDIDATE_COLUMN(c.source_name, column_text(row, 3));
  VANTOR_CANDIDATE_COLUMN(c.root_path, column_text(row, 4));
  VANTOR_CANDIDATE_COLUMN(c.absolute_path, column_text(row, 5));
  if (auto read = read_text_column(row, 6, c.relative_path); !read) return fail(read.error());
  VANTOR_CANDIDATE_COLUMN(c.file_extension, column_optional_text(row, 7));
  VANTOR_CANDIDATE_COLUMN(c.title, column_optional_text(row, 8));
  VANTOR_CANDIDATE_COLUMN(c.language, column_optional_text(row, 9));
  VANTOR_CANDIDATE_COLUMN(c.content_origin, column_text(row, 10));
  VANTOR_CANDIDATE_COLUMN(c.ocr_confidence, column_optional_number(row, 11));
  VANTOR_CANDIDATE_COLUMN(c.visual_unit_id, column_optional_text(row, 12));
  VANTOR_CANDIDATE_COLUMN(c.source_document_id, column_optional_text(row, 13));
  VANTOR_CANDIDATE_COLUMN(c.evidence_refs_json, column_text(row, 14));
  VANTOR_CANDIDATE_COLUMN(c.jurisdiction, column_optional_text(row, 15));
  VANTOR_CANDIDATE_COLUMN(c.authority, column_optional_text(row, 16));
  VANTOR_CANDIDATE_COLUMN(c.authority_level, column_optional_int(row, 17));
  VANTOR_CANDIDATE_COLUMN(c.effective_date, column_optional_text(row, 18));
  VANTOR_CANDIDATE_COLUMN(c.expiry_date, column_optional_text(row, 19));
  VANTOR_CANDIDATE_COLUMN(c.document_type, column_optional_text(row, 20));
  std::int64_t superseded = 0;
  VANTOR_CANDIDATE_COLUMN(superseded, column_int(row, 21));
  c.is_superseded = superseded != 0;
  VANTOR_CANDIDATE_COLUMN(c.page, column_optional_int(row, 22));
  VANTOR_CANDIDATE_COLUMN(c.block_type, column_text(row, 23));
  VANTOR_CANDIDATE_COLUMN(c.section_path_json, column_text(row, 24));
  VANTOR_CANDIDATE_COLUMN(c.block_index, column_int(row, 25));
  VANTOR_CANDIDATE_COLUMN(c.line_start, column_int(row, 26));
  VANTOR_CANDIDATE_COLUMN(c.line_end, column_int(row, 27));
  VANTOR_CANDIDATE_COLUMN(c.text, column_text(row, 28));
  VANTOR_CANDIDATE_COLUMN(c.semantic_vector_json, column_text(row, 29));
  return c;
}

#undef VANTOR_CANDIDATE_COLUMN

Result<std::vector<SearchCandidate>> substring_candidates_for_source(
    SQLite::Database& db, const std::string& source_id, const std::vector<std::string>& terms, std::int64_t limit,
    bool with_vectors, const std::vector<std::int64_t>& already_read) {
  std::string lowered_terms;
  auto expression = substring_match_expression(db, terms, lowered_terms);
  if (!expression) return fail(expression.error());
  if (expression->empty()) return std::vector<SearchCandidate>();
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  try {
    range = source_rowid_range(db, source_id);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  if (!range) return std::vector<SearchCandidate>();
  // The substring index is asked for the source's rowid range only; the source column is
  // still compared, row by row ("+") so that the matching rows lead, for rows numbered
  // before sources had ranges of their own. The kept rows are chosen by their place
  // alone, which reads no text; only those the caller does not have are read whole.
  std::vector<std::int64_t> wanted;
  try {
    // Most often every row the substring index finds is one the caller has read already
    // (a term found inside a text is mostly one of its words): asked for rowids alone, the
    // index says so without a row of the block table being read or the matches sorted by
    // place, and then no row is left to read.
    //
    // Otherwise, when the index finds no more rows than the limit, the limit cuts nothing:
    // the rows kept are then exactly the unread ones that hold a term, so only those are
    // looked at, not the rows the caller read already (most of them, and the dearest part
    // of this pass: each is lowered and searched for every term).
    std::optional<std::string> unread;
    if (!already_read.empty()) {
      RowStatement found(db,
                         "SELECT rowid FROM knowledge_document_blocks_trigram WHERE knowledge_document_blocks_trigram"
                         " MATCH ?1 AND rowid BETWEEN ?2 AND ?3");
      found.bind(1, std::string_view(*expression));
      found.bind(2, range->first);
      found.bind(3, range->second);
      std::vector<std::int64_t> not_read;
      std::int64_t matches = 0;
      while (matches <= limit && found.step()) {
        ++matches;
        const std::int64_t rowid = found.integer(0);
        if (!std::binary_search(already_read.begin(), already_read.end(), rowid)) not_read.push_back(rowid);
      }
      found.reset();
      if (matches <= limit) {
        if (not_read.empty()) return std::vector<SearchCandidate>();
        unread = rowid_list(not_read);
      }
    }
    // The index gives the rows that may hold a term; those whose columns, lowered as the
    // index's are, hold one are kept.
    const char* const holds_term =
        " AND EXISTS (SELECT 1 FROM json_each(?6) AS term WHERE instr(lower(normalized_text), term.value) > 0 OR"
        " instr(lower(COALESCE(title, '')), term.value) > 0 OR instr(lower(relative_path), term.value) > 0)"
        " ORDER BY relative_path, block_index, rowid LIMIT ?3";
    RowStatement places(
        db, unread ? std::string("SELECT rowid FROM knowledge_document_blocks WHERE +source_id = ?1 AND rowid IN"
                                 " (SELECT value FROM json_each(?2))") +
                         holds_term
                   : std::string("SELECT rowid FROM knowledge_document_blocks WHERE +source_id = ?1 AND rowid IN"
                                 " (SELECT rowid FROM knowledge_document_blocks_trigram WHERE"
                                 " knowledge_document_blocks_trigram MATCH ?2 AND rowid BETWEEN ?4 AND ?5)") +
                         holds_term);
    places.bind(1, std::string_view(source_id));
    places.bind(2, std::string_view(unread ? *unread : *expression));
    places.bind(3, limit);
    places.bind(4, range->first);
    places.bind(5, range->second);
    places.bind(6, std::string_view(lowered_terms));
    while (places.step()) {
      const std::int64_t rowid = places.integer(0);
      if (unread || !std::binary_search(already_read.begin(), already_read.end(), rowid)) wanted.push_back(rowid);
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  if (wanted.empty()) return std::vector<SearchCandidate>();
  auto rows = read_candidates(db,
                              std::string("SELECT ") + (with_vectors ? kCandidateColumns : kCandidateColumnsWithoutVector) +
                                  ", rowid FROM knowledge_document_blocks WHERE rowid IN (SELECT value FROM json_each(?1))",
                              [&](SQLite::Statement& s) { s.bind(1, rowid_list(wanted)); });
  if (!rows) return rows;
  // Back in the order of paths and places.
  std::vector<std::pair<std::int64_t, std::size_t>> place_of;
  place_of.reserve(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) place_of.emplace_back(wanted[i], i);
  std::sort(place_of.begin(), place_of.end());
  std::vector<std::optional<SearchCandidate>> placed(wanted.size());
  for (auto& row : *rows) {
    auto at = std::lower_bound(place_of.begin(), place_of.end(), std::pair<std::int64_t, std::size_t>(row.rowid, 0));
    if (at != place_of.end() && at->first == row.rowid) placed[at->second] = std::move(row);
  }
  std::vector<SearchCandidate> out;
  out.reserve(wanted.size());
  for (auto& row : placed) {
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

Result<std::vector<SearchCandidate>> semantic_candidates_for_source(SQLite::Database& db, const std::string& source_id,
                                                                    const GlobPattern& pattern) {
  auto rows = read_candidates(
      db,
      std::string("SELECT ") + kCandidateColumns + ", rowid FROM knowledge_document_blocks WHERE source_id = ?1 LIMIT ?2",
      [&](SQLite::Statement& s) {
        s.bind(1, source_id);
        s.bind(2, kSemanticRowLimit);
      });
  if (!rows) return rows;
  std::erase_if(*rows, [&](const SearchCandidate& c) { return !pattern.matches(c.relative_path); });
  return rows;
}

std::vector<std::pair<std::string, double>> semantic_scores_for_candidates(
    std::vector<SearchCandidate> candidates, const std::optional<std::vector<double>>& query_vector,
    CandidateMap& map, std::unordered_map<std::string, double>* similarities) {
  std::vector<std::pair<std::string, double>> pairs;
  if (!query_vector) return pairs;
  for (auto& c : candidates) {
    const double similarity = hybrid::semantic_similarity(*query_vector, c.semantic_vector_json);
    if (similarities) similarities->emplace(c.block_id, similarity);
    if (!(similarity > 0)) continue;
    pairs.emplace_back(c.block_id, similarity);
    map.insert(std::move(c));  // a block already in the map keeps its entry
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return pairs;
}

}  // namespace vantor::knowledge_index::document_blocks
