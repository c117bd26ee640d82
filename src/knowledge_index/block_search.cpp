#include "knowledge_index/block_search.h"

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

namespace {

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

}  // namespace

namespace block_search_detail {

constexpr int kSemanticRowLimit = 1200;
constexpr std::size_t kCandidateFactor = 24;
constexpr double kFusionConstant = 61;
constexpr double kSemanticRankWeight = 0.9;
constexpr double kFusionWeight = 250;
constexpr double kSemanticWeight = 12;

bool holds_ideograph(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    if (code >= 0x4E00 && code <= 0x9FFF) return true;
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
  }
  return false;
}

bool holds_ascii_letter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The UTF-8 characters of a text (a normalised text is valid UTF-8).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    out.push_back(text.substr(pos, step));
    pos += step;
  }
  return out;
}

// Containment of one byte string in another. The C library's search skips ahead on pairs
// of bytes; a first-byte scan stops at nearly every place of a text whose characters share
// their lead byte, as ideographs and common letters do.
bool contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

double document_type_weight(const std::optional<std::string>& type) {
  if (!type) return 0;
  if (*type == "law") return 16;
  if (*type == "regulation") return 13;
  if (*type == "judicial-interpretation") return 12;
  if (*type == "case") return 9;
  if (*type == "contract") return 5;
  if (*type == "internal-policy") return 3;
  if (*type == "commentary") return 1;
  return 0;
}

std::vector<std::string> section_path_of(const std::string& stored) {
  auto parsed = Json::parse(stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& entry : parsed) {
    if (!entry.is_string()) return {};
    out.push_back(entry.get<std::string>());
  }
  return out;
}

// The snippet of `hit_snippet` that starts at the text's character `start`.
std::string snippet_from(std::string_view text, std::size_t start, std::size_t snippet_chars) {
  const std::size_t skip = take_chars(text, start).size();
  return std::string(trim_text(take_chars(text.substr(skip), snippet_chars)));
}

// Today's date in UTC as year-month-day, for comparing stored legal dates.
std::string today_utc() {
  auto stamp = format_timestamp_rfc3339_from_ms(now_ms());
  return stamp ? stamp->substr(0, 10) : std::string();
}

// The longest run of ideographs in a lowered query (the first of equal ones). Lowering
// leaves an ideograph as it is and makes one of no other character, so a text whose
// lowered form holds the query holds this run as it is: a text without it is not lowered
// to find that out.
std::string ideograph_run(std::string_view lowered_query) {
  std::string_view best;
  std::size_t run_start = 0;
  std::size_t pos = 0;
  bool in_run = false;
  auto close_run = [&](std::size_t end) {
    if (in_run && end - run_start > best.size()) best = lowered_query.substr(run_start, end - run_start);
    in_run = false;
  };
  while (pos < lowered_query.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(lowered_query.data() + pos),
                                   static_cast<utf8proc_ssize_t>(lowered_query.size() - pos), &code);
    const std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    if (length > 0 && code >= 0x4E00 && code <= 0x9FFF) {
      if (!in_run) run_start = pos;
      in_run = true;
    } else {
      close_run(pos);
    }
    pos += step;
  }
  close_run(pos);
  return std::string(best);
}

// The words of the lowered query's normalised form that the lowered query holds as they
// are, longest first (the first of equal ones before the others), each once. Lowering
// keeps a character a word character, or a mark, exactly when it was one, and the
// normalised text writes each word character and each mark after one lowered, with
// nothing between them. So a text whose lowered form holds the lowered query has a
// normalised form that holds every one of these words: a block whose normalised text
// lacks one needs neither its text read nor lowered for that.
std::vector<std::string> normalized_words_held(std::string_view lowered_query) {
  const std::string normalized = normalize_text(lowered_query);
  std::vector<std::string> words;
  for (auto word : split_unicode_white_space(normalized)) {
    if (!contains(lowered_query, word)) continue;
    if (std::find(words.begin(), words.end(), word) == words.end()) words.emplace_back(word);
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return words;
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

// The candidate columns that a read for scoring leaves to the read of a kept hit: of each
// only its stored type is read, through `typeof`, which SQLite answers from the row's
// header without copying the value out.
using TypeOnlyColumns = std::array<bool, 30>;
constexpr TypeOnlyColumns kTypeOnlyColumns = {false, true,  true,  true,  true,  true,  false, true,
                                              false, false, false, false, true,  true,  true,  true,
                                              true,  false, false, false, false, false, false, false,
                                              true,  false, true,  true,  false, false};
// The same for the semantic pass, which scores no title.
constexpr TypeOnlyColumns kSemanticTypeOnlyColumns = [] {
  TypeOnlyColumns columns = kTypeOnlyColumns;
  columns[8] = true;
  return columns;
}();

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

// The stored type of a column of a row read `with_types_only`, as SQLite numbers them.
int stored_type(const RowStatement& row, int index, const TypeOnlyColumns& type_only = kTypeOnlyColumns) {
  if (index < 0 || static_cast<std::size_t>(index) >= type_only.size() ||
      !type_only[static_cast<std::size_t>(index)]) {
    return row.type(index);
  }
  const std::string_view name = row.text(index);
  if (name == "text") return SQLITE_TEXT;
  if (name == "integer") return SQLITE_INTEGER;
  if (name == "real") return SQLITE_FLOAT;
  if (name == "blob") return SQLITE_BLOB;
  return SQLITE_NULL;
}
constexpr int kTextColumn = 28;
constexpr int kVectorColumn = 29;
constexpr int kNormalizedTextColumn = 30;
constexpr int kRowidColumn = 31;

// The stored types each candidate column accepts, in column order: 'T' text, 't' text or
// NULL, 'n' a number or NULL, 'I' an integer, 'i' an integer or NULL.
constexpr std::string_view kCandidateColumnKinds = "TTTTTTTtttTnttTttitttIiTTIIITT";
// The type-only tables above name the same columns, by place.
static_assert(kCandidateColumnKinds.size() == std::tuple_size_v<TypeOnlyColumns>);

constexpr bool accepted(char kind, int type) {
  switch (kind) {
    case 'T': return type == SQLITE_TEXT;
    case 't': return type == SQLITE_TEXT || type == SQLITE_NULL;
    case 'n': return type == SQLITE_INTEGER || type == SQLITE_FLOAT || type == SQLITE_NULL;
    case 'I': return type == SQLITE_INTEGER;
    default: return type == SQLITE_INTEGER || type == SQLITE_NULL;
  }
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// What a second read of a row that failed the first says when it reads well.
constexpr const char* kRowChanged = "The block row changed while it was read";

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
      if (!candidate) return candidate.error();
    }
  } catch (const std::exception& failure) {
    return database_error_text(failure);
  }
  return kRowChanged;
}

// A row of `scoring_columns` as a candidate holding only what its points and ranking
// need, after every candidate column's type was checked as a whole read checks it; its
// texts are handed to `score` while the row is current, the normalised text as stored.
// The vector's text is not kept: the reader compares it while the row is current. `c` is
// a fresh candidate, filled in place: a candidate is a large record to move.
template <class Score>
Result<void> read_scoring_candidate(SQLite::Database& db, const RowStatement& row, bool with_vectors,
                                    Score& score, SearchCandidate& c) {
  for (int i = 0; i < static_cast<int>(kCandidateColumnKinds.size()); ++i) {
    if (!accepted(kCandidateColumnKinds[static_cast<std::size_t>(i)], stored_type(row, i))) {
      return fail(whole_row_error(db, row.integer(kRowidColumn), with_vectors));
    }
  }
  c.fields_read = false;
  c.text_read = false;
  c.rowid = row.integer(kRowidColumn);
  c.block_id = row.text(0);
  c.relative_path = row.text(6);
  c.language = owned(row.optional_text(9));
  c.content_origin = row.text(10);
  if (row.type(11) != SQLITE_NULL) c.ocr_confidence = row.number(11);
  if (row.type(17) != SQLITE_NULL) c.authority_level = row.integer(17);
  c.effective_date = owned(row.optional_text(18));
  c.expiry_date = owned(row.optional_text(19));
  c.document_type = owned(row.optional_text(20));
  c.is_superseded = row.integer(21) != 0;
  if (row.type(22) != SQLITE_NULL) c.page = row.integer(22);
  c.block_type = row.text(23);
  c.block_index = row.integer(25);
  // The text, looked at only when the score needs it.
  auto text_of = [&row]() -> std::string_view { return row.text(kTextColumn); };
  // The table keeps the normalised text beside the text; a row without it is normalised here.
  std::string normalized;
  std::string_view normalized_text;
  if (row.type(kNormalizedTextColumn) == SQLITE_TEXT) {
    normalized_text = row.text(kNormalizedTextColumn);
  } else {
    normalized = normalize_text(text_of());
    normalized_text = normalized;
  }
  score(c, text_of, normalized_text, row.optional_text(8), row.optional_text(9));
  return {};
}

// One quoted string of the trigram index's query language.
std::string quoted_fts_string(std::string_view text) {
  std::string q = "\"";
  for (char ch : text) {
    if (ch == '"') q += '"';
    q += ch;
  }
  q += '"';
  return q;
}

// The trigram index query for "any of `terms` is a substring": a term of three characters
// or more asks for the rows holding all of its trigrams; a shorter one stands for every
// indexed trigram it begins (each character of an indexed column begins one, see the
// schema). The index keeps no positions, so a long term's rows are only those that may
// hold it: the rows are kept when a column holds one of the lowered terms, which
// `lowered_terms` receives as the JSON array of them. Terms are lowered the way the index
// columns are. Empty when no term can match.
Result<std::string> substring_match_expression(SQLite::Database& db, const std::vector<std::string>& terms,
                                               std::string& lowered_terms) {
  std::vector<std::string> alternatives;
  Json lowered_list = Json::array();
  try {
    // Kept prepared with a pooled connection: they run on every search that reaches here.
    RowStatement lower(db, "SELECT lower(?1)");
    RowStatement vocabulary(db,
                            "SELECT term FROM knowledge_document_blocks_trigram_vocab WHERE term >= ?1 AND "
                            "term < ?2");
    for (const auto& term : terms) {
      if (term.empty() || contains(term, "\x1f")) continue;
      lower.reset();
      lower.bind(1, std::string_view(term));
      if (!lower.step()) continue;
      const std::string lowered(lower.text(0));
      lowered_list.push_back(lowered);
      if (char_count(lowered) >= 3) {
        const auto chars = characters(lowered);
        std::vector<std::string> trigrams;
        for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
          trigrams.push_back(quoted_fts_string(std::string(chars[i]) + std::string(chars[i + 1]) +
                                               std::string(chars[i + 2])));
        }
        std::sort(trigrams.begin(), trigrams.end());
        trigrams.erase(std::unique(trigrams.begin(), trigrams.end()), trigrams.end());
        std::string all;
        for (const auto& trigram : trigrams) all += (all.empty() ? "(" : " AND ") + trigram;
        alternatives.push_back(all + ")");
        continue;
      }
      // Every trigram that begins with the term sorts between it and the term followed by
      // the greatest byte a UTF-8 text can hold.
      const std::string past = lowered + "\xff";
      vocabulary.reset();
      vocabulary.bind(1, std::string_view(lowered));
      vocabulary.bind(2, std::string_view(past));
      while (vocabulary.step()) alternatives.push_back(quoted_fts_string(vocabulary.text(0)));
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  std::sort(alternatives.begin(), alternatives.end());
  alternatives.erase(std::unique(alternatives.begin(), alternatives.end()), alternatives.end());
  std::string out;
  for (const auto& a : alternatives) {
    if (!out.empty()) out += " OR ";
    out += a;
  }
  lowered_terms = dump_compact(lowered_list);
  return out;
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

// A pass run on a blocking-pool worker beside the caller's own. The workers are kept a
// while between searches, so the pass reads through that worker's pooled catalog
// connection instead of opening one. Going out of scope waits for the pass, so the
// references it holds outlive it on every return path; a pass the pool dropped at
// shutdown fails with an error.
template <class T>
class SidePass {
 public:
  template <class F>
  explicit SidePass(F&& work)
      : result_(base::spawn_blocking([times = engine_time::current(), work = std::forward<F>(work)]() mutable {
          engine_time::Scope scope(times, true);
          return work();
        })) {}
  SidePass(const SidePass&) = delete;
  SidePass& operator=(const SidePass&) = delete;
  ~SidePass() {
    if (!result_.valid()) return;
    engine_time::Wait waited;
    result_.wait();
  }

  Result<T> get() {
    engine_time::Wait waited;
    try {
      return result_.get();
    } catch (const std::exception& failure) {
      return fail(failure.what());
    }
  }

 private:
  std::future<Result<T>> result_;
};

// A side pass started before what it works on is known, which it waits for: started early,
// it takes its worker and connection while the caller works out its input. The first input
// given counts; going out of scope gives none, if none was given, before waiting for it.
template <class In, class T>
class WaitingSidePass {
 public:
  using Given = std::shared_future<std::optional<In>>;

  template <class Work>
  explicit WaitingSidePass(Work&& work)
      : given_(promised_.get_future().share()),
        pass_([work = std::forward<Work>(work), given = given_]() { return work(given); }) {}
  WaitingSidePass(const WaitingSidePass&) = delete;
  WaitingSidePass& operator=(const WaitingSidePass&) = delete;
  ~WaitingSidePass() { give(std::nullopt); }

  void give(std::optional<In> input) {
    if (given_once_) return;
    given_once_ = true;
    promised_.set_value(std::move(input));
  }
  // The pass's result, given `unless_given` when it has had no input yet.
  Result<T> get(std::optional<In> unless_given = std::nullopt) {
    give(std::move(unless_given));
    return pass_.get();
  }

 private:
  std::promise<std::optional<In>> promised_;
  Given given_;
  bool given_once_ = false;
  SidePass<T> pass_;
};

// The rows of an FTS5 pass, in the lists they were read into (a row stays where it was
// read), and the rows in the pass's order.
struct FtsCandidates {
  std::vector<CandidateList> lists;
  std::vector<SearchCandidate*> order;
};

// The rows of one part of an FTS5 pass, as they were read, each with its bm25 rank, and
// the first of its rows that could not be read, after which none was read.
struct FtsPart {
  // Where a read stopped, by rowid: at a row it could not read; or, for a statement that
  // failed between rows, at the next row of the part, or `after` its last.
  struct Failure {
    std::int64_t rowid = 0;
    bool after = false;
    std::string error;
    bool before(const Failure& other) const { return std::tie(rowid, after) < std::tie(other.rowid, other.after); }
  };
  CandidateList rows;
  std::vector<double> ranks;
  std::optional<Failure> failure;
};

// The room a search's connections keep pages in: its passes read much the same rows search
// after search. Kept prepared with a pooled connection, which keeps the setting too. A
// connection drops every page it holds whenever another one wrote to the catalog since
// its last read (and every search writes its audit run), so the catalog file is also
// read through a memory map: a page then comes from the map, not copied out of the
// file again by a read call for each connection of each search.
void use_search_cache(SQLite::Database& db) {
  RowStatement cache(db, "PRAGMA cache_size = -16384");
  cache.step();
  RowStatement map(db, "PRAGMA mmap_size = 1073741824");
  map.step();
}

// The rows of `ranked` (ascending rowids) read in one statement, in rowid order, which
// walks the table's pages forward, each scored as it is read; only the fields the
// ranking needs are kept. Each row's rank is found again by its rowid. With a query
// vector, each row's vector is compared with it as the row is read, and its text is not
// kept.
template <class Score>
FtsPart read_ranked_rows(SQLite::Database& db, std::span<const RankedMatch> ranked,
                         const std::optional<std::vector<double>>& query_vector, Score& score) {
  const bool with_vectors = query_vector.has_value();
  FtsPart out;
  if (ranked.empty()) return out;
  // The place in `ranked` of the first row not read yet.
  std::size_t next = 0;
  try {
    std::string list;
    {
      std::vector<std::int64_t> rowids;
      rowids.reserve(ranked.size());
      for (const auto& match : ranked) rowids.push_back(match.rowid);
      list = rowid_list(rowids);
    }
    out.rows = CandidateList(ranked.size());
    out.ranks.reserve(ranked.size());
    RowStatement rows(db, "SELECT " + scoring_columns(with_vectors) +
                              " FROM knowledge_document_blocks WHERE rowid IN (SELECT value FROM json_each(?1))");
    rows.bind(1, std::string_view(list));
    std::optional<stored_vectors::VectorPass> vectors;
    if (with_vectors) vectors.emplace(catalog_file_of(db));
    while (rows.step()) {
      const std::int64_t rowid = rows.integer(kRowidColumn);
      const auto match = std::lower_bound(ranked.begin(), ranked.end(), rowid,
                                          [](const RankedMatch& m, std::int64_t id) { return m.rowid < id; });
      if (match == ranked.end() || match->rowid != rowid) continue;
      next = static_cast<std::size_t>(match - ranked.begin()) + 1;
      SearchCandidate& candidate = out.rows.add();
      auto filled = read_scoring_candidate(db, rows, with_vectors, score, candidate);
      if (!filled) {
        out.failure = FtsPart::Failure{rowid, false, filled.error()};
        return out;
      }
      candidate.bm25_score = bm25_rank_score(match->rank);
      out.ranks.push_back(match->rank);
      if (vectors) candidate.similarity = vectors->similarity(*query_vector, rowid, rows.text(kVectorColumn));
    }
  } catch (const std::exception& failure) {
    out.failure = next < ranked.size() ? FtsPart::Failure{ranked[next].rowid, false, database_error_text(failure)}
                                       : FtsPart::Failure{ranked.back().rowid, true, database_error_text(failure)};
  }
  return out;
}

// A part of an FTS5 pass read on a blocking-pool worker, started with the search: the
// worker takes its pooled connection while the caller runs the FTS5 match, then reads the
// rows it is given with a scorer of its own, or none.
using FtsPartPass = WaitingSidePass<std::vector<RankedMatch>, FtsPart>;

template <class NewScore>
Result<FtsPart> read_fts_part(const AppState& state, const std::optional<std::vector<double>>& query_vector,
                              NewScore&& new_score, const FtsPartPass::Given& given) {
  auto db = pooled_catalog_connection(state);
  std::optional<std::string> not_ready;
  if (!db) {
    not_ready = db.error();
  } else {
    try {
      use_search_cache(**db);
    } catch (const std::exception& failure) {
      not_ready = database_error_text(failure);
    }
  }
  const auto& part = given.get();
  if (!part || part->empty()) return FtsPart();
  if (not_ready) {
    FtsPart failed;
    failed.failure = FtsPart::Failure{part->front().rowid, false, std::move(*not_ready)};
    return failed;
  }
  auto score = new_score();
  return read_ranked_rows(**db, *part, query_vector, score);
}

// The bm25 ranks of an FTS5 match, worked out as FTS5's own bm25 works them out, figure
// for figure, but with each matched row's token count read in one pass over the size
// table after the match: bm25 runs a statement of its own for every row to read that
// count, which was most of the match's time. A function of the match gathers the rest:
// the index's row count and average row size, each phrase's inverse document frequency,
// and each matched row's count of each phrase's instances.
constexpr const char* kBm25Parts = "knowledge_block_bm25_parts";

struct Bm25Parts {
  bool started = false;
  int columns = 0;
  std::size_t phrases = 0;
  double average_size = 0;
  std::vector<double> idf;
  std::vector<std::int64_t> rowids;
  std::vector<double> frequencies;  // `phrases` of them for each row, in row order
};

int count_phrase_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

void gather_bm25_parts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                       sqlite3_value** values) {
  auto* parts = count == 1 ? static_cast<Bm25Parts*>(sqlite3_value_pointer(values[0], kBm25Parts)) : nullptr;
  if (!parts) {
    sqlite3_result_error(context, "the bm25 parts of a match have nowhere to go", -1);
    return;
  }
  int rc = SQLITE_OK;
  if (!parts->started) {
    // What bm25 works out once for a statement, the same way.
    parts->started = true;
    parts->columns = api->xColumnCount(fts);
    const int phrases = api->xPhraseCount(fts);
    parts->phrases = static_cast<std::size_t>(std::max(phrases, 0));
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) parts->average_size = static_cast<double>(tokens) / static_cast<double>(rows);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
      sqlite3_int64 hits = 0;
      rc = api->xQueryPhrase(fts, i, &hits, count_phrase_row);
      if (rc == SQLITE_OK) {
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        parts->idf.push_back(idf);
      }
    }
  }
  if (rc == SQLITE_OK && parts->idf.size() != parts->phrases) rc = SQLITE_ERROR;
  const std::size_t at = parts->frequencies.size();
  parts->frequencies.resize(at + parts->phrases, 0.0);
  int instances = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc != SQLITE_OK) break;
    if (phrase < 0 || static_cast<std::size_t>(phrase) >= parts->phrases) {
      rc = SQLITE_ERROR;
    } else {
      parts->frequencies[at + static_cast<std::size_t>(phrase)] += 1.0;
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  parts->rowids.push_back(api->xRowid(fts));
  sqlite3_result_null(context);
}

// Makes the gathering function known to the connection's FTS5.
bool register_bm25_parts(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api && api->xCreateFunction(api, kBm25Parts, nullptr, gather_bm25_parts, nullptr) == SQLITE_OK;
}

// One stored size record: a varint for each of `columns` columns and nothing after them,
// added up as FTS5 adds them up for a row's whole size; nothing for any other record.
std::optional<int> stored_row_size(std::span<const unsigned char> record, int columns) {
  std::int64_t total = 0;
  std::size_t at = 0;
  for (int column = 0; column < columns; ++column) {
    std::uint64_t value = 0;
    std::size_t length = 0;
    // A size is far below 2^28, four bytes of a varint; a longer one is left to bm25.
    for (;;) {
      if (at >= record.size() || length == 4) return std::nullopt;
      const unsigned char byte = record[at++];
      ++length;
      value = (value << 7) | (byte & 0x7f);
      if ((byte & 0x80) == 0) break;
    }
    total += static_cast<std::int64_t>(value);
  }
  if (at != record.size() || total > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(total);
}

// The rowid and bm25 rank of each of the source's matches, in the match's order, worked
// out as above; nothing when that cannot be done (the function not known to FTS5, a
// statement failing, a row without a size record): the caller then asks for bm25 itself,
// which gives the answer or the failure it always gave.
std::optional<std::vector<RankedMatch>> matches_ranked_from_parts(SQLite::Database& db, const std::string& where,
                                                                  const std::string& expression,
                                                                  std::pair<std::int64_t, std::int64_t> range,
                                                                  const std::string* source_id) {
  const std::string sql = std::string("SELECT ") + kBm25Parts +
                          "(knowledge_document_blocks_fts, ?5) FROM knowledge_document_blocks_fts" + where;
  Bm25Parts parts;
  try {
    std::optional<RowStatement> matches;
    try {
      matches.emplace(db, sql);
    } catch (const std::exception& failure) {
      if (std::string_view(failure.what()).find("no such function") == std::string_view::npos) return std::nullopt;
      if (!register_bm25_parts(db.getHandle())) return std::nullopt;
      matches.emplace(db, sql);
    }
    matches->bind(1, std::string_view(expression));
    matches->bind(2, range.first);
    matches->bind(3, range.second);
    if (source_id) matches->bind(4, std::string_view(*source_id));
    matches->bind_pointer(5, &parts, kBm25Parts);
    while (matches->step()) {
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<RankedMatch> ranked;
  if (parts.rowids.empty()) return ranked;

  struct Blob {
    sqlite3_blob* handle = nullptr;
    ~Blob() { sqlite3_blob_close(handle); }
  } blob;
  ranked.reserve(parts.rowids.size());
  std::vector<unsigned char> record;
  const double k1 = 1.2;
  const double b = 0.75;
  for (std::size_t row = 0; row < parts.rowids.size(); ++row) {
    const std::int64_t rowid = parts.rowids[row];
    {
      engine_time::Call timed;
      const int opened = blob.handle ? sqlite3_blob_reopen(blob.handle, rowid)
                                     : sqlite3_blob_open(db.getHandle(), "main", "knowledge_document_blocks_fts_docsize",
                                                         "sz", rowid, 0, &blob.handle);
      if (opened != SQLITE_OK) return std::nullopt;
      record.resize(static_cast<std::size_t>(sqlite3_blob_bytes(blob.handle)));
      if (!record.empty() &&
          sqlite3_blob_read(blob.handle, record.data(), static_cast<int>(record.size()), 0) != SQLITE_OK) {
        return std::nullopt;
      }
    }
    const auto size = stored_row_size(record, parts.columns);
    if (!size) return std::nullopt;
    // bm25's own sum, term for term in its order.
    const double length = static_cast<double>(*size);
    double score = 0.0;
    const double* frequency = parts.frequencies.data() + row * parts.phrases;
    for (std::size_t i = 0; i < parts.phrases; ++i) {
      score += parts.idf[i] *
               ((frequency[i] * (k1 + 1.0)) / (frequency[i] + k1 * (1 - b + b * length / parts.average_size)));
    }
    ranked.push_back(RankedMatch{rowid, -1.0 * score});
  }
  return ranked;
}

// At least this many kept rows go to each part of an FTS5 pass's read, and at most this
// many parts are read at once: a part on a worker costs about as much to start as a few
// dozen rows take to read.
constexpr std::size_t kFtsRowsPerPart = 96;
constexpr std::size_t kFtsParts = 3;

// The best `limit` FTS5 matches of the source, ordered by bm25 rank, then relative path,
// then block place, then rowid, read whole. The source is a rowid range inside the FTS5
// match, so only the source's matches are ranked and nothing else of them is read; only
// the rows that tie at the cut have their path and place read to settle which are kept.
// The rowids of the rows it will read are handed to `kept` before they are read, in
// ascending order (none when it fails before that). With a query vector, each row's
// vector is compared with it as the row is read, and its text is not kept.
//
// The kept rows are read in rowid order, in parts at once: the caller reads one, and each
// of `workers` (each given its rows, or none, once) another, since reading and scoring
// them is most of a search's time. The rows sure to be kept go to the workers at once,
// while the caller settles the ties; the tied rows kept are read after the caller's own
// part. Of the rows that cannot be read, the first by rowid fails the pass, as one read of
// all the rows in rowid order would have it.
template <class Score, class Kept>
Result<FtsCandidates> best_fts_candidates(SQLite::Database& db, const std::string& expression,
                                          const std::string& source_id, std::size_t limit,
                                          const std::optional<std::vector<double>>& query_vector, Score& score,
                                          std::deque<FtsPartPass>& workers, Kept&& kept) {
  FtsCandidates out;
  // The workers not given rows are let go however the pass ends.
  struct LetGo {
    std::deque<FtsPartPass>& workers;
    ~LetGo() {
      for (auto& worker : workers) worker.give(std::nullopt);
    }
  } let_go{workers};
  try {
    auto range = source_rowid_range(db, source_id);
    // Rows numbered before sources had ranges of their own share range 0 with other
    // sources' rows: those are told apart by the source column, as they always were.
    const bool shared_range = range && (range->first >> kSourceRowidBits) == 0;
    // A source without blocks still has its expression checked by FTS5.
    if (!range) range = std::pair<std::int64_t, std::int64_t>(1, 0);
    std::vector<RankedMatch> ranked =
        fts_match_ranks(db, expression, range->first, range->second, shared_range ? &source_id : nullptr);
    if (ranked.empty() || limit == 0) {
      kept(std::vector<std::int64_t>());
      return out;
    }

    // The rows kept whatever the order of the ties at the cut, and those tied at it when
    // there are more of them than the places left (`room`).
    std::vector<RankedMatch> sure;
    std::vector<RankedMatch> tied;
    std::size_t room = 0;
    if (ranked.size() > limit) {
      auto by_rank = [](const RankedMatch& a, const RankedMatch& b) { return a.rank < b.rank; };
      std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(limit - 1), ranked.end(), by_rank);
      const double cut = ranked[limit - 1].rank;
      for (const auto& match : ranked) {
        if (match.rank < cut) {
          sure.push_back(match);
        } else if (match.rank == cut) {
          tied.push_back(match);
        }
      }
      room = limit - sure.size();
      if (tied.size() <= room) {
        sure.insert(sure.end(), tied.begin(), tied.end());
        tied.clear();
      }
    } else {
      sure = std::move(ranked);
    }
    // Equal ranks at the cut are kept by place, as the full order would keep them: the
    // tied rows' paths and places are read in one statement, by rowid (a row not found has
    // an empty path and place 0).
    auto settle_ties = [&db, &tied, room] {
      std::vector<std::int64_t> rowids;
      rowids.reserve(tied.size());
      for (const auto& match : tied) rowids.push_back(match.rowid);
      std::sort(rowids.begin(), rowids.end());
      std::vector<std::pair<std::int64_t, std::pair<std::string, std::int64_t>>> found;
      found.reserve(tied.size());
      RowStatement keys(db, "SELECT rowid, relative_path, block_index FROM knowledge_document_blocks"
                            " WHERE rowid IN (SELECT value FROM json_each(?1))");
      const std::string list = rowid_list(rowids);
      keys.bind(1, std::string_view(list));
      while (keys.step()) {
        found.emplace_back(keys.integer(0), std::pair<std::string, std::int64_t>(keys.text(1), keys.integer(2)));
      }
      std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<std::pair<std::pair<std::string, std::int64_t>, RankedMatch>> keyed;
      keyed.reserve(tied.size());
      for (const auto& match : tied) {
        const auto at = std::lower_bound(found.begin(), found.end(), match.rowid,
                                         [](const auto& entry, std::int64_t rowid) { return entry.first < rowid; });
        keyed.emplace_back(at != found.end() && at->first == match.rowid ? std::move(at->second)
                                                                         : std::pair<std::string, std::int64_t>(),
                           match);
      }
      std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<RankedMatch> chosen;
      chosen.reserve(room);
      for (std::size_t i = 0; i < room; ++i) chosen.push_back(keyed[i].second);
      std::sort(chosen.begin(), chosen.end(),
                [](const RankedMatch& a, const RankedMatch& b) { return a.rowid < b.rowid; });
      return chosen;
    };

    const std::size_t total = sure.size() + (tied.empty() ? 0 : room);
    const std::size_t parts = std::clamp<std::size_t>(total / kFtsRowsPerPart, 1, workers.size() + 1);
    const std::size_t per_part = (total + parts - 1) / parts;
    // When the caller's own part has no room for the tied rows kept, they are settled
    // first and all the rows shared out evenly.
    std::vector<RankedMatch> chosen;
    if (!tied.empty() && (room > per_part || query_vector)) {
      chosen = settle_ties();
      sure.insert(sure.end(), chosen.begin(), chosen.end());
      chosen.clear();
      tied.clear();
    }
    auto by_rowid = [](const RankedMatch& a, const RankedMatch& b) { return a.rowid < b.rowid; };
    std::sort(sure.begin(), sure.end(), by_rowid);
    // The caller's own part is the first of the sure rows, with the tied rows kept after
    // it; the workers share the rest evenly, in rowid order.
    // The caller's part is the smaller by about what settling the ties costs it.
    const std::size_t own =
        parts == 1 ? sure.size()
                   : std::min(sure.size(), tied.empty() ? per_part
                                                        : per_part - room - std::min(per_part - room, tied.size() / 3));
    const std::size_t shared = sure.size() - own;
    const std::size_t helpers = shared == 0 ? 0 : parts - 1;
    std::vector<std::int64_t> first_rowid_of;
    for (std::size_t i = 0; i < helpers; ++i) {
      const auto from = sure.begin() + static_cast<std::ptrdiff_t>(own + i * shared / helpers);
      const auto to = sure.begin() + static_cast<std::ptrdiff_t>(own + (i + 1) * shared / helpers);
      first_rowid_of.push_back(from->rowid);
      workers[i].give(std::vector<RankedMatch>(from, to));
    }
    for (std::size_t i = helpers; i < workers.size(); ++i) workers[i].give(std::nullopt);
    if (!tied.empty()) chosen = settle_ties();
    {
      std::vector<std::int64_t> rowids;
      rowids.reserve(sure.size() + chosen.size());
      for (const auto& match : sure) rowids.push_back(match.rowid);
      for (const auto& match : chosen) rowids.push_back(match.rowid);
      std::sort(rowids.begin(), rowids.end());
      kept(std::move(rowids));
    }

    std::vector<FtsPart> read;
    read.reserve(helpers + 2);
    read.push_back(read_ranked_rows(db, std::span<const RankedMatch>(sure).first(own), query_vector, score));
    read.push_back(read_ranked_rows(db, chosen, query_vector, score));
    for (std::size_t i = 0; i < helpers; ++i) {
      auto part = workers[i].get();
      if (!part) {
        read.emplace_back().failure = FtsPart::Failure{first_rowid_of[i], false, part.error()};
      } else {
        read.push_back(std::move(*part));
      }
    }
    const FtsPart::Failure* first_failure = nullptr;
    for (const auto& part : read) {
      if (part.failure && (!first_failure || part.failure->before(*first_failure))) first_failure = &*part.failure;
    }
    if (first_failure) return fail(first_failure->error);

    // Equal ranks by place, not by the order the rows were written in, so a file updated
    // alone ranks as it would after a rebuild of everything. The candidates stay where
    // they were read.
    std::vector<std::pair<double, SearchCandidate*>> by_rank;
    by_rank.reserve(total);
    out.lists.reserve(read.size());
    for (auto& part : read) {
      auto& list = out.lists.emplace_back(std::move(part.rows));
      for (std::size_t i = 0; i < list.size(); ++i) by_rank.emplace_back(part.ranks[i], &list[i]);
    }
    std::sort(by_rank.begin(), by_rank.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      const SearchCandidate& x = *a.second;
      const SearchCandidate& y = *b.second;
      if (x.relative_path != y.relative_path) return x.relative_path < y.relative_path;
      if (x.block_index != y.block_index) return x.block_index < y.block_index;
      return x.rowid < y.rowid;
    });
    out.order.reserve(by_rank.size());
    for (const auto& [rank, candidate] : by_rank) out.order.push_back(candidate);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return out;
}

// The search's reads on its own connection as one read transaction: they see one state
// of the catalog, and the database's read lock is taken once for them all instead of once
// for each row read. Ended before anything that may wait on the network; a transaction
// left open on any other return path is rolled back, so the pooled connection is handed
// back in autocommit mode.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(SQLite::Database& db) : db_(db) {
    try {
      db_.exec("BEGIN DEFERRED");
      open_ = true;
    } catch (const std::exception&) {
      // Without it every statement takes its own lock, as it would anyway.
    }
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() { end(); }

  void end() {
    if (!open_) return;
    open_ = false;
    if (sqlite3_get_autocommit(db_.getHandle()) != 0) return;
    try {
      db_.exec("COMMIT");
    } catch (const std::exception&) {
      try {
        db_.exec("ROLLBACK");
      } catch (const std::exception&) {
        // The pool starts afresh with a connection left in a transaction.
      }
    }
  }

 private:
  SQLite::Database& db_;
  bool open_ = false;
};

// The search's path pattern asked of block paths in the order the rows come: the blocks
// of one document come one after the other and share their path, so the answer for the
// last path is kept.
class PathFilter {
 public:
  explicit PathFilter(const GlobPattern& pattern) : pattern_(pattern) {}
  bool matches(std::string_view path) {
    if (!known_ || path != last_path_) {
      last_matches_ = pattern_.matches(path);
      last_path_.assign(path);
      known_ = true;
    }
    return last_matches_;
  }

 private:
  const GlobPattern& pattern_;
  std::string last_path_;
  bool known_ = false;
  bool last_matches_ = false;
};

// What a block's rule scores need besides the block: the query's language ("zh", "en",
// "mixed" or "other") and today's date (YYYY-MM-DD, UTC), both fixed for one search.
struct RuleInputs {
  std::string query_language;
  std::string today;
};

RuleScores rule_scores_of(const SearchCandidate& c, std::string_view query_language, std::string_view today) {
  RuleScores scores;
  scores.legal = legal_score(c, today);
  scores.language = language_match_score(query_language, c.language);
  const double citation = hybrid::citation_rerank_bonus(c.page, c.block_type, c.content_origin, c.ocr_confidence);
  scores.rerank = (citation + scores.legal) + origin_adjustment(c.content_origin, c.ocr_confidence);
  return scores;
}

// The path filter, lexical points and rule scores of one search's rows, on one thread:
// each keeps what it found for the row before, since the rows of a document come one
// after the other and share their path and title. The rule scores of the rows read on
// the passes' workers are worked out there, beside the others, rather than by the
// ranking after them all.
class RowScorer {
 public:
  RowScorer(std::string_view query, std::string normalized_query, std::vector<std::string> terms,
            const GlobPattern& pattern, const RuleInputs& rules)
      : scorer_(query, std::move(normalized_query), std::move(terms)), path_filter_(pattern), rules_(rules) {}

  // A row of `scoring_columns` scored on its own texts while it is current.
  template <class TextOf>
  void operator()(SearchCandidate& c, TextOf& text_of, std::string_view normalized_text,
                  std::optional<std::string_view> title, std::optional<std::string_view> language) {
    if (!path_filter_.matches(c.relative_path)) {
      c.outside_pattern = true;
      return;
    }
    const std::uint64_t matches = scorer_.text_matches(normalized_text);
    const std::string_view text = scorer_.lowered_query_possible(matches) ? text_of() : std::string_view();
    c.points = scorer_.points(matches, text, normalized_text, title, c.relative_path, language);
    c.rule_scores = rule_scores_of(c, rules_.query_language, rules_.today);
  }

  // The points of a candidate that takes part, counted once, or nothing for one the path
  // filter drops.
  std::optional<double> points_of(SearchCandidate& c) {
    if (c.outside_pattern) return std::nullopt;
    if (!c.points) {
      if (!path_filter_.matches(c.relative_path)) {
        c.outside_pattern = true;
        return std::nullopt;
      }
      c.points = scorer_.points(c);
    }
    return c.points;
  }

  const LexicalScorer& lexical() const { return scorer_; }

 private:
  LexicalScorer scorer_;
  PathFilter path_filter_;
  const RuleInputs& rules_;
};

// The full-text engine's hits in its order, each with the row read for it when no pass
// of the caller read that block.
struct EngineRows {
  struct Hit {
    std::string block_id;
    double bm25_score = 0;
    // The hit's row in `fresh`.
    std::optional<std::size_t> fresh;
  };
  std::vector<Hit> hits;
  // Read by the side pass, in hybrid mode with their similarities.
  CandidateList fresh;
  // False until the rows of the hits were read.
  bool rows_read = false;
};

// Reads the row of each hit that `read_elsewhere` does not name, one statement each,
// into `rows.fresh`, scored as it is read. A hit whose block has no row in the source
// keeps none. With a query vector, each row's vector is compared with it as the row is
// read.
template <class ReadElsewhere>
Result<void> read_fresh_rows(SQLite::Database& db, const std::string& source_id,
                             const std::optional<std::vector<double>>& query_vector, RowScorer& score,
                             ReadElsewhere&& read_elsewhere, EngineRows& rows) {
  const bool hybrid = query_vector.has_value();
  std::vector<std::size_t> to_read;
  to_read.reserve(rows.hits.size());
  for (std::size_t i = 0; i < rows.hits.size(); ++i) {
    if (!read_elsewhere(i)) to_read.push_back(i);
  }
  try {
    std::optional<RowStatement> one;
    std::optional<stored_vectors::VectorPass> vectors;
    if (hybrid) vectors.emplace(catalog_file_of(db));
    // Read where they stay: the caller's map holds this list whole.
    rows.fresh = CandidateList(to_read.size());
    for (const std::size_t i : to_read) {
      EngineRows::Hit& hit = rows.hits[i];
      if (!one) {
        one.emplace(db, "SELECT " + scoring_columns(hybrid) +
                            " FROM knowledge_document_blocks WHERE source_id = ?1 AND block_id = ?2");
      }
      one->reset();
      one->bind(1, std::string_view(source_id));
      one->bind(2, std::string_view(hit.block_id));
      if (!one->step()) continue;
      hit.fresh = rows.fresh.size();
      SearchCandidate& c = rows.fresh.add();
      auto read = read_scoring_candidate(db, *one, hybrid, score, c);
      if (!read) return read;
      if (vectors) c.similarity = vectors->similarity(*query_vector, c.rowid, one->text(kVectorColumn));
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  rows.rows_read = true;
  return {};
}

// The rowids the caller's FTS5 pass reads, handed once to the engine's side pass, or
// nothing when the search ends before it knows them.
using ReadRowids = std::optional<std::vector<std::int64_t>>;

// The engine's hits and, on a connection of its own, the rows of those the caller's FTS5
// pass does not read, scored as the caller scores its own. The engine is asked while the
// caller runs its FTS5 match, and answers about when that match ends; each hit's block is
// then looked up by its id, which the block table's key index answers without reading the
// row, and once the caller's rowids are known the rows of the other hits are read while
// the caller reads its own (and, in hybrid mode, waits for its semantic pass), well
// before the caller merges them. In hybrid mode the rows' vectors are compared with the
// query vector there too. An engine that cannot be searched only costs its hits.
Result<EngineRows> engine_rows(const AppState& state, const std::string& source_id, const std::string& query,
                               const std::string& normalized_query, const std::vector<std::string>& terms,
                               const GlobPattern& pattern, const RuleInputs& rules, std::size_t candidate_limit,
                               const std::optional<std::vector<double>>& query_vector,
                               const std::shared_future<ReadRowids>& caller_rowids) {
  EngineRows out;
  auto hits = fulltext_index::search_block_ids(state, source_id, query, candidate_limit);
  if (!hits) return out;
  out.hits.reserve(hits->size());
  for (auto& hit : *hits) {
    out.hits.push_back(EngineRows::Hit{std::move(hit.block_id),
                                       std::max(0.0, std::clamp(static_cast<double>(hit.score), 0.0, 12.0)),
                                       std::nullopt});
  }
  if (out.hits.empty()) return out;
  auto db = pooled_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    use_search_cache(**db);
    ReadSnapshot snapshot(**db);
    std::vector<std::optional<std::int64_t>> rowid_of(out.hits.size());
    {
      RowStatement key(**db, "SELECT rowid FROM knowledge_document_blocks WHERE block_id = ?1");
      for (std::size_t i = 0; i < out.hits.size(); ++i) {
        key.reset();
        key.bind(1, std::string_view(out.hits[i].block_id));
        if (key.step()) rowid_of[i] = key.integer(0);
      }
    }
    const ReadRowids& read_by_caller = caller_rowids.get();
    if (!read_by_caller) return out;
    RowScorer score(query, normalized_query, terms, pattern, rules);
    auto read = read_fresh_rows(**db, source_id, query_vector, score, [&](std::size_t i) {
      // A block without a row has none to read.
      return !rowid_of[i] || std::binary_search(read_by_caller->begin(), read_by_caller->end(), *rowid_of[i]);
    }, out);
    if (!read) return fail(read.error());
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return out;
}

// The engine's side pass, which waits for the rowids the caller's FTS5 pass reads; given
// none, it reads the row of every hit.
using EngineSidePass = WaitingSidePass<std::vector<std::int64_t>, EngineRows>;

// What the semantic pass gives the search, in row order: a candidate for each compared row
// whose column types a candidate accepts, holding only what its ranking needs (the rest of
// its fields and its text are read by `rowid` for the hits kept), built where it stays,
// since the search's candidate map takes the list whole; and every compared row with its
// similarity and, above 0, its semantic rank, best first, equal similarities in row order.
// The ranks are worked out beside the search's own passes.
struct SemanticPass {
  struct Compared {
    // The row's candidate, in one of `lists`; a row without one keeps its block id here
    // instead.
    SearchCandidate* candidate = nullptr;
    std::string block_id;
    double similarity = 0;
    std::size_t rank = 0;
  };
  // The candidates of each part of the pass, in the lists they were read into.
  std::vector<CandidateList> lists;
  std::vector<Compared> compared;
  std::size_t above = 0;
};

// The error a row of the semantic pass fails the search with, read again by its rowid the
// way the pass reads a row whole: its path and id, its vector, then every candidate column.
std::string semantic_row_error(SQLite::Database& db, std::int64_t rowid) {
  try {
    SQLite::Statement row(db, std::string("SELECT ") + kSemanticPassColumns +
                                  " FROM knowledge_document_blocks WHERE rowid = ?1");
    row.bind(1, rowid);
    if (row.executeStep()) {
      if (auto path = column_text(row, 6); !path) return path.error();
      if (auto block_id = column_text(row, 0); !block_id) return block_id.error();
      if (row.getColumn(30).isNull()) return column_text(row, 30).error();
      if (auto candidate = row_to_search_candidate(row); !candidate) return candidate.error();
    }
  } catch (const std::exception& failure) {
    return database_error_text(failure);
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
                                        std::int64_t from, std::int64_t count) {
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
                                   const GlobPattern& pattern, const std::vector<double>& query_vector) {
  std::deque<SidePass<SemanticRows>> later;
  for (std::int64_t from = kSemanticRowsPerPart; from < kSemanticRowLimit; from += kSemanticRowsPerPart) {
    later.emplace_back([&state, &source_id, &pattern, &query_vector, from]() -> Result<SemanticRows> {
      auto db = pooled_catalog_connection(state);
      if (!db) return fail(db.error());
      return read_semantic_rows(**db, source_id, pattern, query_vector, from,
                                std::min(kSemanticRowsPerPart, kSemanticRowLimit - from));
    });
  }
  auto db = pooled_catalog_connection(state);
  if (!db) return fail(db.error());
  auto first = read_semantic_rows(**db, source_id, pattern, query_vector, 0, kSemanticRowsPerPart);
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

std::vector<RankedMatch> fts_match_ranks(SQLite::Database& db, const std::string& expression, std::int64_t first,
                                         std::int64_t last, const std::string* source_id) {
  const std::string where = std::string(" WHERE knowledge_document_blocks_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3") +
                            (source_id ? " AND source_id = ?4" : "");
  if (auto ranked = block_search_detail::matches_ranked_from_parts(db, where, expression, {first, last}, source_id)) {
    return std::move(*ranked);
  }
  std::vector<RankedMatch> ranked;
  RowStatement matches(db, "SELECT rowid, bm25(knowledge_document_blocks_fts) FROM knowledge_document_blocks_fts" +
                               where);
  matches.bind(1, std::string_view(expression));
  matches.bind(2, first);
  matches.bind(3, last);
  if (source_id) matches.bind(4, std::string_view(*source_id));
  while (matches.step()) ranked.push_back(RankedMatch{matches.integer(0), matches.number(1)});
  return ranked;
}

using namespace block_search_detail;

std::size_t CandidateMap::slot_of(std::string_view block_id, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    if (held == 0) return slot;
    const std::size_t place = held - 1;
    if (hashes_[place] == hash && entries_[place]->block_id == block_id) return slot;
  }
}

void CandidateMap::make_room(std::size_t count) {
  // At most half the slots are taken, so a look-up meets an empty one soon.
  if (2 * count <= slots_.size()) return;
  std::size_t size = 64;
  while (size < 2 * count) size *= 2;
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t place = 0; place < entries_.size(); ++place) {
    std::size_t slot = hashes_[place] & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(place + 1);
  }
}

std::optional<std::size_t> CandidateMap::place_of(std::string_view block_id) const {
  if (entries_.empty()) return std::nullopt;
  const std::uint32_t held = slots_[slot_of(block_id, std::hash<std::string_view>{}(block_id))];
  if (held == 0) return std::nullopt;
  return held - 1;
}

SearchCandidate* CandidateMap::find(std::string_view block_id) {
  const auto place = place_of(block_id);
  return place ? entries_[*place] : nullptr;
}

bool CandidateMap::insert(SearchCandidate candidate) { return add(std::move(candidate)).second; }

CandidateMap::Slot CandidateMap::slot_for_one_more(std::string_view block_id) {
  make_room(entries_.size() + 1);
  const std::size_t hash = std::hash<std::string_view>{}(block_id);
  return Slot{slot_of(block_id, hash), hash};
}

void CandidateMap::take(Slot slot, SearchCandidate& held) {
  slots_[slot.index] = static_cast<std::uint32_t>(entries_.size() + 1);
  hashes_.push_back(slot.hash);
  entries_.push_back(&held);
}

std::pair<SearchCandidate*, bool> CandidateMap::add(SearchCandidate&& candidate) {
  const Slot slot = slot_for_one_more(candidate.block_id);
  if (slots_[slot.index] != 0) return {entries_[slots_[slot.index] - 1], false};
  SearchCandidate& held = moved_in_.emplace_back(std::move(candidate));
  take(slot, held);
  return {&held, true};
}

CandidateList& CandidateMap::hold(CandidateList&& candidates) {
  // The list's candidates stay where they are when the list itself is moved in.
  return held_.emplace_back(std::move(candidates));
}

std::pair<std::size_t, bool> CandidateMap::enter(SearchCandidate& held) {
  const Slot slot = slot_for_one_more(held.block_id);
  if (slots_[slot.index] != 0) return {slots_[slot.index] - 1, false};
  take(slot, held);
  return {entries_.size() - 1, true};
}

void CandidateMap::reserve(std::size_t count) {
  entries_.reserve(count);
  hashes_.reserve(count);
  make_room(count);
}

CandidateList::CandidateList(std::size_t count)
    // Room for about the id and path of each, so that the store mostly asks for no more.
    : texts_(std::make_unique<std::pmr::monotonic_buffer_resource>(std::max<std::size_t>(count, 1) * 96,
                                                                    std::pmr::new_delete_resource())) {
  rows_.reserve(count);
}

SearchCandidate& CandidateList::add() {
  if (!texts_) {
    texts_ = std::make_unique<std::pmr::monotonic_buffer_resource>(std::pmr::new_delete_resource());
  }
  return rows_.emplace_back(texts_.get());
}

Needle::Needle(std::string text) : text_(std::move(text)) {
  const std::size_t n = text_.size();
  if (n < 3) return;
  const auto longest = static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF));
  shift_.fill(longest);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    shift_[static_cast<unsigned char>(text_[i])] = static_cast<std::uint16_t>(std::min<std::size_t>(n - 1 - i, 0xFFFF));
  }
}

bool Needle::found_in(std::string_view haystack) const {
  const std::size_t n = text_.size();
  if (n == 0) return true;
  if (n > haystack.size()) return false;
  // The C library is quickest for one or two bytes.
  if (n < 3) return ::memmem(haystack.data(), haystack.size(), text_.data(), n) != nullptr;
  const auto last = static_cast<unsigned char>(text_[n - 1]);
  const char* const data = haystack.data();
  for (std::size_t at = 0; at + n <= haystack.size();) {
    const auto c = static_cast<unsigned char>(data[at + n - 1]);
    if (c == last && std::memcmp(data + at, text_.data(), n - 1) == 0) return true;
    at += shift_[c];
  }
  return false;
}

LexicalScorer::LexicalScorer(std::string_view query, std::string normalized_query, std::vector<std::string> terms)
    : normalized_query_(std::move(normalized_query)) {
  const std::string lowered = http_utils::text::unicode_lower(query);
  needed_for_lowered_ = Needle(ideograph_run(lowered));
  std::vector<std::string> words_held = normalized_words_held(lowered);
  if (!words_held.empty()) needed_in_normalized_ = Needle(words_held.front());
  lowered_query_ = Needle(lowered);
  bool term_with_ideograph = false;
  bool term_with_letter = false;
  terms_.reserve(terms.size());
  for (auto& term : terms) {
    term_with_ideograph = term_with_ideograph || holds_ideograph(term);
    term_with_letter = term_with_letter || holds_ascii_letter(term);
    terms_.emplace_back(std::move(term));
  }
  mixed_script_terms_ = term_with_ideograph && term_with_letter;

  sought_.push_back(normalized_query_.text());
  sought_.push_back(needed_in_normalized_.text());
  for (const auto& term : terms_) sought_.push_back(term.text());
  one_pass_ = sought_.size() <= 64;
  if (!one_pass_) return;
  // The lowered query's other words are sought in the same pass while there are bits for
  // them: a block must hold them all before its text is lowered. A word that is sought
  // already (a term, most often) takes that text's bit.
  needed_for_lowering_ = 2;
  for (std::size_t i = 1; i < words_held.size(); ++i) {
    const auto sought = std::find(sought_.begin(), sought_.end(), words_held[i]);
    if (sought != sought_.end()) {
      needed_for_lowering_ |= std::uint64_t{1} << (sought - sought_.begin());
    } else if (sought_.size() < 64) {
      needed_for_lowering_ |= std::uint64_t{1} << sought_.size();
      sought_.push_back(std::move(words_held[i]));
    }
  }
  first_pairs_.assign(65536 / 64, 0);
  for (std::size_t i = 0; i < sought_.size(); ++i) {
    const std::string& text = sought_[i];
    const auto bit = static_cast<std::uint8_t>(i);
    if (text.empty()) continue;  // an empty text is held by every text
    all_sought_ |= std::uint64_t{1} << i;
    if (text.size() == 1) {
      one_byte_.emplace_back(text[0], bit);
      continue;
    }
    const auto pair = static_cast<std::uint16_t>((static_cast<unsigned char>(text[0]) << 8) |
                                                 static_cast<unsigned char>(text[1]));
    const std::array<unsigned char, 4> prefix = {
        static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]),
        static_cast<unsigned char>(text.size() > 2 ? text[2] : 0), static_cast<unsigned char>(text.size() > 2 ? 3 : 2)};
    if (std::find(distinct_prefixes_.begin(), distinct_prefixes_.end(), prefix) == distinct_prefixes_.end()) {
      distinct_prefixes_.push_back(prefix);
    }
    first_pairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    by_first_pair_.emplace_back(pair, bit);
  }
}

namespace {

#ifdef __x86_64__
// More prefixes than this cost the wide scan more than the byte loop's table look-up.
constexpr std::size_t kWideScanPrefixes = 12;

// The wide scan of `text_matches` 32 positions at a time, for a processor with AVX2:
// `hit` is given each position where one of the prefixes begins, in order, until `done`.
// Returns the first position it did not look at. A position is looked at only when the
// bytes there begin one of the texts, by their first three bytes (two for a text of two);
// each prefix stands as its three bytes in every lane, then the lanes where the third
// byte does not count (all set for a text of two bytes).
template <class Hit, class Done>
__attribute__((target("avx2"))) std::size_t scan_32(const unsigned char* data, std::size_t size,
                                                    const std::vector<std::array<unsigned char, 4>>& prefixes,
                                                    Hit&& hit, Done&& done) {
  __m256i wanted[4 * kWideScanPrefixes];
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    for (std::size_t b = 0; b < 3; ++b) wanted[4 * i + b] = _mm256_set1_epi8(static_cast<char>(prefixes[i][b]));
    wanted[4 * i + 3] = _mm256_set1_epi8(static_cast<char>(prefixes[i][3] == 2 ? 0xFF : 0));
  }
  std::size_t at = 0;
  for (; at + 34 <= size && !done(); at += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 2));
    __m256i hits = _mm256_setzero_si256();
    for (const __m256i* w = wanted; w != wanted + 4 * prefixes.size(); w += 4) {
      const __m256i third_matches = _mm256_or_si256(_mm256_cmpeq_epi8(third, w[2]), w[3]);
      hits = _mm256_or_si256(hits, _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(first, w[0]),
                                                                     _mm256_cmpeq_epi8(second, w[1])),
                                                    third_matches));
    }
    for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hits)); bits != 0; bits &= bits - 1) {
      hit(at + static_cast<std::size_t>(__builtin_ctz(bits)));
    }
  }
  return at;
}

bool processor_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

std::uint64_t LexicalScorer::text_matches(std::string_view normalized_text) const {
  std::uint64_t found = 0;
  if (!one_pass_) {
    // The terms are sought by `points` itself.
    if (contains(normalized_text, sought_[0])) found |= 1;
    if (contains(normalized_text, sought_[1])) found |= 2;
    return found;
  }
  for (std::size_t i = 0; i < sought_.size(); ++i) {
    if (sought_[i].empty()) found |= std::uint64_t{1} << i;
  }
  for (const auto& [byte, bit] : one_byte_) {
    if (normalized_text.find(byte) != std::string_view::npos) found |= std::uint64_t{1} << bit;
  }
  const std::uint64_t every = all_sought_ | found;
  const auto* data = reinterpret_cast<const unsigned char*>(normalized_text.data());
  const std::size_t size = normalized_text.size();
  // The texts that begin at `at`, whose first pair is known to be one of them.
  auto match_at = [&](std::size_t at) {
    const auto pair = static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
    for (const auto& [first, bit] : by_first_pair_) {
      const std::uint64_t mask = std::uint64_t{1} << bit;
      if (first != pair || (found & mask) != 0) continue;
      const std::string& text = sought_[bit];
      if (text.size() <= size - at && std::memcmp(data + at, text.data(), text.size()) == 0) found |= mask;
    }
  };
  std::size_t at = 0;
#ifdef __x86_64__
  if (distinct_prefixes_.size() <= kWideScanPrefixes && processor_has_avx2()) {
    at = scan_32(data, size, distinct_prefixes_, match_at, [&] { return found == every; });
  }
#endif
  for (; at + 1 < size && found != every; ++at) {
    const auto pair = static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
    if (((first_pairs_[pair >> 6] >> (pair & 63)) & 1) == 0) continue;
    match_at(at);
  }
  return found;
}

bool LexicalScorer::lowered_query_possible(std::uint64_t text_matches) const {
  return (text_matches & needed_for_lowering_) == needed_for_lowering_;
}

std::string LexicalScorer::snippet(std::string_view text, std::string_view query, std::size_t snippet_chars) const {
  if (!needed_for_lowered_.empty() && !needed_for_lowered_.found_in(text)) {
    return block_search_detail::snippet_from(text, 0, snippet_chars);
  }
  return hit_snippet(text, query, snippet_chars);
}

double LexicalScorer::points(std::uint64_t text_matches, std::string_view text, std::string_view normalized_text,
                             std::optional<std::string_view> title, std::string_view relative_path,
                             std::optional<std::string_view> language) {
  const std::string_view title_text = title.value_or(std::string_view());
  if (!title_known_ || title_text != title_from_) {
    normalize_text_into(title_text, title_);
    title_from_.assign(title_text);
    title_known_ = true;
  }
  if (!path_known_ || relative_path != path_from_) {
    normalize_text_into(relative_path, path_);
    path_from_.assign(relative_path);
    path_known_ = true;
  }
  double points = 0;
  if ((text_matches & 1) != 0) points += 18;
  if (lowered_query_possible(text_matches) && needed_for_lowered_.found_in(text) &&
      lowered_query_.found_in(lower_text(text))) {
    points += 6;
  }
  if (normalized_query_.found_in(title_)) points += 9;
  if (normalized_query_.found_in(path_)) points += 4;
  bool all_matched = true;
  for (std::size_t i = 0; i < terms_.size(); ++i) {
    const bool in_text = one_pass_ ? ((text_matches >> (i + 2)) & 1) != 0 : terms_[i].found_in(normalized_text);
    if (in_text) {
      points += 5;
    } else if (terms_[i].found_in(title_)) {
      points += 3.5;
    } else if (terms_[i].found_in(path_)) {
      points += 2;
    } else {
      all_matched = false;
    }
  }
  if (all_matched) points += 6;
  if (mixed_script_terms_ && language && *language == "multilingual") points += 1.5;
  return points;
}

double LexicalScorer::points(const SearchCandidate& c) {
  normalize_text_into(c.text, text_);
  std::optional<std::string_view> title;
  if (c.title) title = *c.title;
  std::optional<std::string_view> language;
  if (c.language) language = *c.language;
  return points(text_matches(text_), c.text, text_, title, c.relative_path, language);
}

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

std::vector<std::string> query_terms(std::string_view normalized_query) {
  std::vector<std::string> terms;
  for (auto word : split_unicode_white_space(normalized_query)) {
    terms.emplace_back(word);
    auto chars = characters(word);
    if (chars.size() < 2 || !holds_ideograph(word)) continue;
    for (std::size_t i = 0; i + 1 < chars.size(); ++i) terms.push_back(std::string(chars[i]) + std::string(chars[i + 1]));
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::string fts_match_expression(const std::vector<std::string>& terms) {
  std::vector<std::string> quoted;
  for (const auto& term : terms) {
    auto trimmed = trim_text(term);
    if (trimmed.empty()) continue;
    std::string q = "\"";
    for (char ch : trimmed) {
      if (ch == '"') q += '"';
      q += ch;
    }
    q += '"';
    quoted.push_back(std::move(q));
  }
  std::sort(quoted.begin(), quoted.end());
  quoted.erase(std::unique(quoted.begin(), quoted.end()), quoted.end());
  std::string out;
  for (const auto& q : quoted) {
    if (!out.empty()) out += " OR ";
    out += q;
  }
  return out;
}

double bm25_rank_score(double rank) {
  if (!std::isfinite(rank)) return 0;
  if (rank < 0) return std::min(12.0, -rank * 1e6);
  return std::min(1.0, 1.0 / (rank + 1.0)) * 6.0;
}

double legal_score(const SearchCandidate& c, std::string_view today) {
  double score = c.authority_level ? static_cast<double>(*c.authority_level) * 0.125 : 0;
  score += document_type_weight(c.document_type);
  if (c.expiry_date && std::string_view(*c.expiry_date) <= today) score += -10;
  if (c.effective_date) score += std::string_view(*c.effective_date) > today ? -4 : 3;
  if (c.is_superseded) score += -18;
  return score;
}

double language_match_score(std::string_view query_language, const std::optional<std::string>& block_language) {
  enum { zh, en, multilingual, none } block_class = none;
  if (block_language) {
    const std::string_view value = trim_text(*block_language);
    auto is = [value](std::string_view name) { return equals_ignore_ascii_case(value, name); };
    if (is("zh") || is("zh-cn") || is("zh-hans") || is("chinese") || is("中文")) {
      block_class = zh;
    } else if (is("en") || is("en-us") || is("en-gb") || is("english")) {
      block_class = en;
    } else if (is("multilingual") || is("bilingual") || is("mixed")) {
      block_class = multilingual;
    }
  }
  if (block_class == none) return 0;
  if (query_language == "zh") return block_class == zh ? 6 : block_class == multilingual ? 2.5 : 0;
  if (query_language == "en") return block_class == en ? 6 : block_class == multilingual ? 2.5 : 0;
  if (query_language == "mixed") return block_class == multilingual ? 5 : 1.5;
  return 0;
}

double origin_adjustment(std::string_view content_origin, std::optional<double> ocr_confidence) {
  if (content_origin == "visual_llm") return 1;
  if (content_origin != "ocr") return 0;
  if (!ocr_confidence) return -8;
  if (*ocr_confidence >= 0.9) return -0.5;
  if (*ocr_confidence >= 0.75) return -2;
  if (*ocr_confidence >= 0.6) return -5;
  return -10;
}

namespace {

// The block fields of `copy_block_fields`, copied from a candidate or moved from one the
// search no longer needs.
template <class Candidate>
void fill_block_fields(Candidate&& c, DocumentBlockHit& hit) {
  hit.document_id = std::forward<Candidate>(c).document_id;
  hit.source_id = std::forward<Candidate>(c).source_id;
  hit.source_name = std::forward<Candidate>(c).source_name;
  hit.root_path = std::forward<Candidate>(c).root_path;
  hit.absolute_path = std::forward<Candidate>(c).absolute_path;
  hit.file_extension = std::forward<Candidate>(c).file_extension;
  hit.title = std::forward<Candidate>(c).title;
  hit.language = std::forward<Candidate>(c).language;
  hit.content_origin = std::forward<Candidate>(c).content_origin;
  hit.ocr_confidence = c.ocr_confidence;
  hit.visual_unit_id = std::forward<Candidate>(c).visual_unit_id;
  hit.source_document_id = std::forward<Candidate>(c).source_document_id;
  hit.evidence_refs_json = std::forward<Candidate>(c).evidence_refs_json;
  hit.jurisdiction = std::forward<Candidate>(c).jurisdiction;
  hit.authority = std::forward<Candidate>(c).authority;
  hit.authority_level = c.authority_level;
  hit.effective_date = std::forward<Candidate>(c).effective_date;
  hit.expiry_date = std::forward<Candidate>(c).expiry_date;
  hit.document_type = std::forward<Candidate>(c).document_type;
  hit.is_superseded = c.is_superseded;
  hit.page = c.page;
  hit.block_type = std::forward<Candidate>(c).block_type;
  hit.section_path = section_path_of(c.section_path_json);
  hit.line_start = c.line_start;
  hit.line_end = c.line_end;
}

}  // namespace

std::string hit_snippet(std::string_view text, std::string_view query, std::size_t snippet_chars) {
  // The block table's lowering: the same text as Unicode lowering, without asking utf8proc
  // about the characters no lowering changes.
  const std::string lowered_text = lower_text(text);
  const std::string lowered_query = lower_text(query);
  std::size_t start = 0;
  const auto at = lowered_text.find(lowered_query);
  if (at != std::string::npos) {
    const std::size_t p = char_count(std::string_view(lowered_text).substr(0, at));
    const std::size_t back = snippet_chars / 4;
    start = p > back ? p - back : 0;
  }
  return snippet_from(text, start, snippet_chars);
}

void copy_block_fields(const SearchCandidate& c, DocumentBlockHit& hit) { fill_block_fields(c, hit); }

namespace {

// A candidate's scores and lanes, without the block fields of its hit: the ranking orders
// these small records and builds the large hit record only for those it keeps.
struct RankedScores {
  const SearchCandidate* candidate = nullptr;
  double semantic = 0;
  double fusion = 0;
  double language = 0;
  double rerank = 0;
  double legal = 0;
  double total = 0;
  bool lexical_lane = false;
  bool semantic_lane = false;
};

// The entry at `place` of a list of `EntryRanks`, or nothing.
template <class T>
std::optional<T> at_place(const std::vector<std::optional<T>>& list, std::size_t place) {
  return place < list.size() ? list[place] : std::nullopt;
}

RankedScores scores_of(const SearchCandidate& c, std::size_t place, const EntryRanks& ranks,
                       const RankingInputs& inputs) {
  RankedScores s;
  s.candidate = &c;
  if (inputs.hybrid && inputs.query_vector) {
    // A block whose similarity the search worked out already keeps it; a vector is read
    // and compared once per search.
    if (const auto known = at_place(ranks.similarity, place)) {
      s.semantic = *known;
    } else if (c.similarity) {
      s.semantic = *c.similarity;
    } else {
      s.semantic = hybrid::semantic_similarity(*inputs.query_vector, c.semantic_vector_json);
    }
  }
  // Worked out by the pass that read the block, or here for a block no such pass scored.
  const RuleScores rules = c.rule_scores ? *c.rule_scores : rule_scores_of(c, inputs.query_language, inputs.today);
  s.legal = rules.legal;
  s.language = rules.language;
  s.rerank = rules.rerank;
  const auto lexical_rank = at_place(ranks.lexical, place);
  const auto semantic_rank = at_place(ranks.semantic, place);
  s.lexical_lane = lexical_rank.has_value();
  s.semantic_lane = semantic_rank.has_value();
  if (s.lexical_lane) s.fusion += 1.0 / (kFusionConstant + static_cast<double>(*lexical_rank));
  if (inputs.hybrid && s.semantic_lane) {
    s.fusion += kSemanticRankWeight / (kFusionConstant + static_cast<double>(*semantic_rank));
  }
  s.total = ((kFusionWeight * s.fusion + (kSemanticWeight * s.semantic + c.lexical_score)) + s.language) + s.rerank;
  return s;
}

DocumentBlockHit hit_of(const RankedScores& s, const RankingInputs& inputs) {
  const SearchCandidate& c = *s.candidate;
  DocumentBlockHit hit;
  hit.block_id = c.block_id;
  hit.relative_path = c.relative_path;
  hit.block_index = c.block_index;
  if (!inputs.block_fields_later) copy_block_fields(c, hit);
  if (!inputs.snippets_later) hit.snippet = hit_snippet(c.text, inputs.query, inputs.snippet_chars);
  if (s.lexical_lane) hit.retrieval_lanes.emplace_back("lexical");
  if (s.semantic_lane) hit.retrieval_lanes.emplace_back("semantic");
  if (s.language > 0) hit.retrieval_lanes.emplace_back("language-match");
  hit.lexical_score = c.lexical_score;
  hit.bm25_score = c.bm25_score;
  hit.semantic_score = s.semantic;
  hit.fusion_score = s.fusion;
  hit.language_match_score = s.language;
  hit.rerank_score = s.rerank;
  hit.legal_score = s.legal;
  hit.total_score = s.total;
  return hit;
}

}  // namespace

std::vector<DocumentBlockHit> rank_candidates(const CandidateMap& map, const EntryRanks& ranks,
                                              const RankingInputs& inputs) {
  std::vector<DocumentBlockHit> hits;
  hits.reserve(map.size());
  for (std::size_t place = 0; place < map.size(); ++place) {
    hits.push_back(hit_of(scores_of(map.entry(place), place, ranks, inputs), inputs));
  }
  return hits;
}

std::vector<DocumentBlockHit> best_ranked_hits(const CandidateMap& map, const EntryRanks& ranks,
                                               const RankingInputs& inputs, std::size_t keep) {
  std::vector<RankedScores> scores;
  scores.reserve(map.size());
  for (std::size_t place = 0; place < map.size(); ++place) {
    scores.push_back(scores_of(map.entry(place), place, ranks, inputs));
  }
  const std::vector<std::uint32_t> order = places_in_hit_order(scores.size(), keep, [&scores](std::uint32_t place) {
    const SearchCandidate& c = *scores[place].candidate;
    return HitOrderKey{scores[place].total, c.lexical_score, c.relative_path, c.block_index};
  });
  std::vector<DocumentBlockHit> hits;
  hits.reserve(order.size());
  for (const std::uint32_t place : order) hits.push_back(hit_of(scores[place], inputs));
  return hits;
}

namespace {

// One search of `search_blocks`, step by step: each step reads what the ones before it
// left in the members. The side passes hold references to the members, so they are
// declared after them and end before them.
class BlockSearch {
 public:
  BlockSearch(const AppState& state, const std::string& source_id, const std::string& query,
              const GlobPattern& pattern, std::size_t limit, std::size_t snippet_chars, bool hybrid)
      : state_(state),
        source_id_(source_id),
        query_(query),
        pattern_(pattern),
        limit_(limit),
        snippet_chars_(snippet_chars),
        hybrid_(hybrid),
        rules_{std::string(query_profile::as_str(query_profile::query_language(query))), today_utc()},
        normalized_query_(normalize_text(query)),
        terms_(query_terms(normalized_query_)),
        expanded_(hybrid::expand_query(normalized_query_, terms_)),
        candidate_limit_(std::max(limit, limit * kCandidateFactor)) {}

  Result<std::optional<SourceBlockHits>> run() {
    auto db = pooled_catalog_connection(state_);
    if (!db) return fail(db.error());
    db_ = *db;
    const bool nothing_sought = terms_.empty() || limit_ == 0;
    // The side passes start before the catalog is read, so that they run beside all of
    // it; on a source without blocks they are let go unused.
    if (!nothing_sought) start_side_passes();
    use_search_cache(*db_);
    ReadSnapshot snapshot(*db_);
    auto has_blocks = source_has_blocks_in(*db_, source_id_);
    if (!has_blocks) return fail(has_blocks.error());
    if (!*has_blocks) return std::nullopt;
    if (nothing_sought) return SourceBlockHits();
    // Read here, in the hits' own state of the catalog, so that writing their anchors
    // needs no read of it when none are stored.
    bool stored_anchors = true;
    try {
      stored_anchors = citation_anchors::catalog_has_stored_anchors(*db_);
    } catch (const std::exception&) {
      // Left as it is: writing the anchors then reads the catalog for them.
    }
    scorer_.emplace(query_, normalized_query_, expanded_.terms, pattern_, rules_);
    if (auto read = read_lexical_candidates(); !read) return fail(read.error());
    enter_lexical_candidates();
    if (auto merged = merge_engine_hits(); !merged) return fail(merged.error());
    rank_lexically();
    if (auto merged = merge_semantic_pass(); !merged) return fail(merged.error());
    compare_remaining_vectors();
    auto hits = order_hits(snapshot);
    // Both side passes have handed over what they found; the statements go back to this
    // thread's connection here, so nothing left of the search is used by another thread or
    // on the connection.
    whole_row_.reset();
    text_of_row_.reset();
    ran_to_end_ = true;
    if (!hits) return fail(hits.error());
    return SourceBlockHits{std::move(*hits), stored_anchors};
  }

  bool ran_to_end() const { return ran_to_end_; }
  // Waits for the side passes still running or not yet begun (those given no input end
  // at once): they read through the caller's state, query and pattern, which may be gone
  // once the search has answered.
  void end_side_passes() {
    engine_.reset();
    fts_parts_.clear();
    semantic_.reset();
  }

 private:
  const std::vector<std::string>& match_terms() const { return hybrid_ ? expanded_.expanded_terms : expanded_.terms; }

  // The full-text engine is asked beside the table's reads: its hits are independent of
  // the table's and are merged after them, in the same order. Points need only the
  // query's own terms, not the glossary's. In hybrid mode the semantic pass reads the
  // source's first rows beside them too.
  void start_side_passes() {
    if (hybrid_) query_vector_ = hybrid::query_embedding(expanded_.query, expanded_.expanded_terms);
    engine_.emplace([this](const std::shared_future<ReadRowids>& caller_rowids) {
      return engine_rows(state_, source_id_, query_, normalized_query_, expanded_.terms, pattern_, rules_,
                         candidate_limit_, query_vector_, caller_rowids);
    });
    if (hybrid_ && query_vector_) {
      semantic_.emplace([this] { return semantic_pass(state_, source_id_, pattern_, *query_vector_); });
    }
    for (std::size_t part = 1; part < kFtsParts; ++part) {
      fts_parts_.emplace_back([this](const FtsPartPass::Given& given) {
        auto new_score = [this] { return RowScorer(query_, normalized_query_, expanded_.terms, pattern_, rules_); };
        return read_fts_part(state_, query_vector_, new_score, given);
      });
    }
  }

  // FTS5 over the mirror, then the substring candidates when FTS5 gave fewer than the
  // candidate limit: the blocks whose text, title or path holds a term, found through the
  // trigram index and taken in the order of the block table's source index. The engine's
  // pass reads the rows of its other hits once it knows which the FTS5 pass reads. The
  // rows the FTS5 pass reads are scored as they are read, on the row's own texts.
  Result<void> read_lexical_candidates() {
    const std::string expression = fts_match_expression(match_terms());
    std::size_t fts_rows = 0;
    // The rows the FTS5 pass read, which the substring pass need not read again: a row
    // both passes find takes part through the FTS5 pass's copy, which has the same points
    // and a bm25 score besides.
    std::vector<std::int64_t> fts_rowids;
    if (!expression.empty()) {
      auto give_rowids = [this](std::vector<std::int64_t> rowids) { engine_->give(std::move(rowids)); };
      auto rows = best_fts_candidates(*db_, expression, source_id_, candidate_limit_, query_vector_, *scorer_,
                                      fts_parts_, give_rowids);
      if (!rows) return fail(rows.error());
      fts_rows = rows->order.size();
      fts_rowids.reserve(fts_rows);
      for (const SearchCandidate* row : rows->order) fts_rowids.push_back(row->rowid);
      std::sort(fts_rowids.begin(), fts_rowids.end());
      candidate_lists_ = std::move(rows->lists);
      candidate_order_ = std::move(rows->order);
    }
    if (fts_rows < candidate_limit_ && !match_terms().empty()) {
      auto rows = substring_candidates_for_source(*db_, source_id_, match_terms(),
                                                  static_cast<std::int64_t>(candidate_limit_), hybrid_, fts_rowids);
      if (!rows) return fail(rows.error());
      auto& list = candidate_lists_.emplace_back(std::move(*rows));
      for (auto& row : list) candidate_order_.push_back(&row);
    }
    return {};
  }

  // Enters a candidate the map holds, in place of the block's entry when its lexical
  // score is higher; false when its scores drop it.
  bool merge(SearchCandidate& c, double points) {
    if (!(points > 0) && !(c.bm25_score > 0)) return false;
    c.lexical_score = points + c.bm25_score;
    auto [place, entered] = map_.enter(c);
    if (!entered && c.lexical_score > map_.entry(place).lexical_score) map_.replace(place, c);
    return true;
  }

  // Path filter, lexical points and the candidate map, first for the lexical candidates
  // while the engine is still being asked. The rows read so far stay where they were
  // read, and the map's entries are made of them.
  void enter_lexical_candidates() {
    // Room for the engine's candidates and the semantic pass's too, so that no entry is
    // placed anew when they join.
    map_.reserve(candidate_order_.size() + candidate_limit_ + (semantic_ ? kSemanticRowLimit : 0));
    for (auto& list : candidate_lists_) map_.hold(std::move(list));
    candidate_lists_.clear();
    for (SearchCandidate* c : candidate_order_) {
      const auto points = scorer_->points_of(*c);
      if (points && merge(*c, *points)) continue;
      dropped_.emplace(c->block_id, c);
    }
  }

  // The engine's candidates; an index that cannot be searched only costs these. The rows
  // of its hits that no pass read were read beside, or are read here when the side pass
  // had no rowids from the FTS5 pass. Its hits are merged after the lexical passes: a hit
  // on a block a pass read takes that pass's row (the copies differ only in their scores),
  // and only the engine's score of it.
  Result<void> merge_engine_hits() {
    auto engine = engine_->get(std::vector<std::int64_t>());
    if (!engine) return fail(engine.error());
    if (!engine->rows_read) {
      auto read = read_fresh_rows(*db_, source_id_, query_vector_, *scorer_, [&](std::size_t i) {
        const std::string& block_id = engine->hits[i].block_id;
        return map_.find(block_id) || dropped_.contains(block_id);
      }, *engine);
      if (!read) return fail(read.error());
    }
    CandidateList& fresh_rows = map_.hold(std::move(engine->fresh));
    for (const auto& hit : engine->hits) {
      // A row read by the passes above: the map's entry holds its fields when any pass's
      // copy of it took part; else the row takes part now with the engine's score.
      if (auto* existing = map_.find(hit.block_id)) {
        const double lexical = existing->points.value_or(0) + hit.bm25_score;
        if (lexical > existing->lexical_score) {
          existing->bm25_score = hit.bm25_score;
          existing->lexical_score = lexical;
        }
        continue;
      }
      SearchCandidate* row = nullptr;
      if (auto found = dropped_.find(hit.block_id); found != dropped_.end()) {
        row = found->second;
      } else if (hit.fresh) {
        row = &fresh_rows[*hit.fresh];
      } else {
        continue;
      }
      auto points = scorer_->points_of(*row);
      if (!points || (!(*points > 0) && !(hit.bm25_score > 0))) continue;
      row->bm25_score = hit.bm25_score;
      merge(*row, *points);
    }
    return {};
  }

  // Equal scores rank by file and place in it, whatever order the candidates came in.
  void rank_lexically() {
    std::vector<std::size_t> order(map_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
      const SearchCandidate& x = map_.entry(a);
      const SearchCandidate& y = map_.entry(b);
      if (x.lexical_score != y.lexical_score) return x.lexical_score > y.lexical_score;
      if (x.relative_path != y.relative_path) return x.relative_path < y.relative_path;
      return x.block_index < y.block_index;
    });
    ranks_.lexical.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) ranks_.lexical[order[i]] = i;
  }

  // Each block above 0 not yet a candidate joins the map, in row order, and every block
  // above 0 takes its semantic rank. A block the pass compared keeps that similarity.
  Result<void> merge_semantic_pass() {
    if (!semantic_) return {};
    auto pass = semantic_->get();
    if (!pass) return fail(pass.error());
    const std::size_t most = map_.size() + pass->above;
    map_.reserve(most);
    ranks_.semantic.resize(most);
    ranks_.similarity.resize(most);
    for (auto& list : pass->lists) map_.hold(std::move(list));
    for (const auto& row : pass->compared) {
      std::optional<std::size_t> place;
      if (row.similarity > 0) {
        // A row above 0 has a candidate, or the pass failed.
        place = map_.enter(*row.candidate).first;
        ranks_.semantic[*place] = row.rank;
      } else {
        place = map_.place_of(row.candidate ? std::string_view(row.candidate->block_id) : row.block_id);
      }
      if (place) ranks_.similarity[*place] = row.similarity;
    }
    return {};
  }

  // The candidates no pass compared (the substring pass's, beyond the semantic pass's
  // rows) are compared from the vectors they were read with, through the numbers kept
  // for their rows.
  void compare_remaining_vectors() {
    if (!hybrid_ || !query_vector_) return;
    std::optional<stored_vectors::VectorPass> vectors;
    for (std::size_t place = 0; place < map_.size(); ++place) {
      const SearchCandidate& c = map_.entry(place);
      if (c.similarity || c.rowid == 0 || (place < ranks_.similarity.size() && ranks_.similarity[place])) continue;
      if (!vectors) vectors.emplace(catalog_file_of(*db_));
      if (ranks_.similarity.size() < map_.size()) ranks_.similarity.resize(map_.size());
      ranks_.similarity[place] = vectors->similarity(*query_vector_, c.rowid, c.semantic_vector_json);
    }
  }

  // The rest of a kept candidate's block fields, or its text, read by its rowid. A block
  // removed since it was read keeps what was read of it, and an empty snippet.
  void read_rest(SearchCandidate& c) {
    if (!c.fields_read) {
      // Kept prepared with the connection: every search reads its kept hits this way.
      if (!whole_row_) {
        whole_row_.emplace(*db_, std::string("SELECT ") + kCandidateColumnsWithoutVector +
                                     " FROM knowledge_document_blocks WHERE rowid = ?1");
      }
      RowStatement& row = *whole_row_;
      row.reset();
      row.bind(1, c.rowid);
      c.fields_read = true;
      c.text_read = true;
      if (!row.step()) return;
      for (int i = 0; i < static_cast<int>(kCandidateColumnKinds.size()); ++i) {
        if (!accepted(kCandidateColumnKinds[static_cast<std::size_t>(i)], row.type(i))) {
          text_failure_ = whole_row_error(*db_, c.rowid, false);
          return;
        }
      }
      if (row.text(0) != c.block_id) return;
      c.document_id = row.text(1);
      c.source_id = row.text(2);
      c.source_name = row.text(3);
      c.root_path = row.text(4);
      c.absolute_path = row.text(5);
      c.file_extension = owned(row.optional_text(7));
      c.title = owned(row.optional_text(8));
      c.visual_unit_id = owned(row.optional_text(12));
      c.source_document_id = owned(row.optional_text(13));
      c.evidence_refs_json = row.text(14);
      c.jurisdiction = owned(row.optional_text(15));
      c.authority = owned(row.optional_text(16));
      c.section_path_json = row.text(24);
      c.line_start = row.integer(26);
      c.line_end = row.integer(27);
      c.text = row.text(kTextColumn);
      return;
    }
    if (c.text_read) return;
    // Kept prepared with the connection too: a hybrid search reads the texts of the
    // kept hits that only the semantic pass found this way.
    static const std::string text_sql = "SELECT text FROM knowledge_document_blocks WHERE rowid = ?1";
    if (!text_of_row_) text_of_row_.emplace(*db_, text_sql);
    RowStatement& row = *text_of_row_;
    row.reset();
    row.bind(1, c.rowid);
    if (!row.step()) {
      c.text_read = true;
    } else if (row.type(0) == SQLITE_TEXT) {
      c.text = row.text(0);
      c.text_read = true;
    } else {
      // The error a whole read of the column gives.
      SQLite::Statement text(*db_, text_sql);
      text.bind(1, c.rowid);
      auto read = text.executeStep() ? column_text(text, 0) : Result<std::string>(std::string());
      text_failure_ = read ? std::string(kRowChanged) : read.error();
    }
  }

  // With `last`, the candidates are not read again: their texts are moved into the hits.
  void fill_snippets(std::span<DocumentBlockHit> chosen, bool last) {
    for (auto& hit : chosen) {
      SearchCandidate* c = map_.find(hit.block_id);
      if (!c) continue;
      if (!text_failure_) {
        try {
          read_rest(*c);
        } catch (const std::exception& failure) {
          text_failure_ = database_error_text(failure);
        }
      }
      if (last) {
        fill_block_fields(std::move(*c), hit);
      } else {
        copy_block_fields(*c, hit);
      }
      hit.snippet = scorer_->lexical().snippet(c->text, query_, snippet_chars_);
      if (c->text_read && !text_failure_) {
        if (last) {
          hit.text = std::move(c->text);
        } else {
          hit.text = c->text;
        }
      }
    }
  }

  // Ranking, the outside rerank, order and cut. The hits that are read (the kept ones, and
  // those sent to the outside service) get the rest of their block fields and their
  // snippets here, from the same state of the catalog as the ranking. The outside service
  // may take seconds: the catalog's read lock is let go before it is asked, so a hit that
  // only its bonus brings in is read after.
  Result<std::vector<DocumentBlockHit>> order_hits(ReadSnapshot& snapshot) {
    RankingInputs inputs;
    inputs.hybrid = hybrid_;
    inputs.query_vector = std::move(query_vector_);
    inputs.query_language = rules_.query_language;
    inputs.query = query_;
    inputs.today = rules_.today;
    inputs.snippet_chars = snippet_chars_;
    // Snippets are cut, and the block fields copied, only for the hits that are read or
    // sent out, not for every candidate.
    inputs.snippets_later = true;
    inputs.block_fields_later = true;
    auto fill = [this](std::span<DocumentBlockHit> chosen) { fill_snippets(chosen, false); };
    // Without an outside service only the kept candidates become hits; with one, every
    // candidate does, since its answer may lift any of them.
    const auto rerank_config = configured_rerank(state_);
    std::vector<DocumentBlockHit> ordered;
    if (rerank_config.endpoint) {
      ordered = rerank_and_order_hits(rerank_config, query_, rank_candidates(map_, ranks_, inputs), limit_, fill,
                                      [&snapshot] { snapshot.end(); });
    } else {
      ordered = best_ranked_hits(map_, ranks_, inputs, limit_);
      fill_snippets(ordered, true);
    }
    snapshot.end();
    if (text_failure_) return fail(*text_failure_);
    return ordered;
  }

  const AppState& state_;
  const std::string& source_id_;
  const std::string& query_;
  const GlobPattern& pattern_;
  const std::size_t limit_;
  const std::size_t snippet_chars_;
  const bool hybrid_;
  // The query's language is the one part of its profile the search needs; the day is
  // fixed when it starts, for the rules worked out beside and those worked out after.
  const RuleInputs rules_;
  const std::string normalized_query_;
  const std::vector<std::string> terms_;
  const hybrid::ExpandedQuery expanded_;
  const std::size_t candidate_limit_;
  std::optional<std::vector<double>> query_vector_;
  SQLite::Database* db_ = nullptr;
  // Each candidate keeps its points once they are counted.
  std::optional<RowScorer> scorer_;
  // The lexical passes' rows, in the lists they were read into until the map holds them,
  // and in the lists' order: the FTS5 pass's by rank, then the substring pass's as they
  // came.
  std::vector<CandidateList> candidate_lists_;
  std::vector<SearchCandidate*> candidate_order_;
  CandidateMap map_;
  // The row of each block that took no part, among the lexical rows (which the map holds),
  // for an engine hit on it, keyed by the row's own block id; the map holds the others.
  std::unordered_map<std::string_view, SearchCandidate*> dropped_;
  EntryRanks ranks_;
  std::optional<RowStatement> whole_row_;
  std::optional<RowStatement> text_of_row_;
  std::optional<std::string> text_failure_;
  bool ran_to_end_ = false;
  // Last, so that they end first on every return path.
  std::optional<EngineSidePass> engine_;
  std::deque<FtsPartPass> fts_parts_;
  std::optional<SidePass<SemanticPass>> semantic_;
};

}  // namespace

Result<std::optional<SourceBlockHits>> search_source_blocks(
    const AppState& state, const std::string& source_id, const std::string& query, const GlobPattern& pattern,
    std::size_t limit, std::size_t snippet_chars, bool hybrid) {
  auto search = std::make_shared<BlockSearch>(state, source_id, query, pattern, limit, snippet_chars, hybrid);
  auto hits = search->run();
  search->end_side_passes();
  // The file's pages this thread's connection mapped are let go of now and then: kept,
  // they added up search after search towards the whole catalog.
  let_go_of_pooled_catalog_pages();
  // What a search read (in hybrid mode well over a thousand candidates) is freed on
  // another thread, while the answer is written, rather than before it.
  if (search->ran_to_end()) base::post([search = std::move(search)]() mutable { search.reset(); });
  return hits;
}

Result<std::vector<DocumentBlockHit>> search_blocks(const AppState& state, const std::string& source_id,
                                                    const std::string& query, const GlobPattern& pattern,
                                                    std::size_t limit, std::size_t snippet_chars, bool hybrid) {
  auto found = search_source_blocks(state, source_id, query, pattern, limit, snippet_chars, hybrid);
  if (!found) return fail(found.error());
  if (!*found) return std::vector<DocumentBlockHit>();
  return std::move((*found)->hits);
}

}  // namespace vantor::knowledge_index::document_blocks
