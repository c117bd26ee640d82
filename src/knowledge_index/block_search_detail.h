// The pieces of a block search that its steps share between their files: the search's
// own tuning, the text helpers, how a candidate row is read for scoring, and the passes
// that run on workers beside the caller. Only the block search's own files include it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/async.h"
#include "base/glob.h"
#include "base/result.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/engine_time.h"
#include "knowledge_index/row_statement.h"
#include "knowledge_index/schema.h"

namespace vantor::knowledge_index::document_blocks {

namespace block_search_detail {

constexpr int kSemanticRowLimit = 1200;
constexpr std::size_t kCandidateFactor = 24;
constexpr double kFusionConstant = 61;
constexpr double kSemanticRankWeight = 0.9;
constexpr double kFusionWeight = 250;
constexpr double kSemanticWeight = 12;

bool holds_ideograph(std::string_view text);
bool holds_ascii_letter(std::string_view text);
std::vector<std::string_view> characters(std::string_view text);
bool contains(std::string_view text, std::string_view needle);
double document_type_weight(const std::optional<std::string>& type);
std::vector<std::string> section_path_of(const std::string& stored);
std::string snippet_from(std::string_view text, std::size_t start, std::size_t snippet_chars);
std::string today_utc();
std::string ideograph_run(std::string_view lowered_query);
std::vector<std::string> normalized_words_held(std::string_view lowered_query);

// The candidate columns with an empty vector, and the semantic pass's columns.
extern const char* const kCandidateColumnsWithoutVector;
extern const char* const kSemanticPassColumns;

// The catalog file a connection reads, which the vectors read from it are kept for.
std::string catalog_file_of(SQLite::Database& db);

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
std::string with_types_only(std::string_view columns, const TypeOnlyColumns& type_only);

// The candidate columns for a read for scoring, with those of `kTypeOnlyColumns` as their
// stored types' names, then the block's normalised text and its rowid.
const std::string& scoring_columns(bool with_vectors);

// The stored type of a column of a row read `with_types_only`, as SQLite numbers them.
// Asked for every column of every row a search reads, so it looks at the first letter of
// the type's name alone, which tells the five apart.
inline int stored_type(const RowStatement& row, int index, const TypeOnlyColumns& type_only = kTypeOnlyColumns) {
  if (index < 0 || static_cast<std::size_t>(index) >= type_only.size() ||
      !type_only[static_cast<std::size_t>(index)]) {
    return row.type(index);
  }
  switch (row.first_byte(index)) {
    case 't': return SQLITE_TEXT;
    case 'i': return SQLITE_INTEGER;
    case 'r': return SQLITE_FLOAT;
    case 'b': return SQLITE_BLOB;
    default: return SQLITE_NULL;
  }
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

std::optional<std::string> owned(std::optional<std::string_view> text);

// What a second read of a row that failed the first says when it reads well.
constexpr const char* kRowChanged = "The block row changed while it was read";

// The error of reading the row whole, for a row whose stored types a candidate does not
// accept: the same text a whole read of it gives.
std::string whole_row_error(SQLite::Database& db, std::int64_t rowid, bool with_vectors);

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

// The trigram index query for "any of `terms` is a substring", with the lowered terms the
// rows are checked against as a JSON array in `lowered_terms`; empty when no term can match.

Result<std::string> substring_match_expression(SQLite::Database& db, const std::vector<std::string>& terms,
                                               std::string& lowered_terms);

// Rowids as the JSON array a statement reads with `json_each`.
std::string rowid_list(const std::vector<std::int64_t>& rowids);

// A list one thread keeps for its searches, handed out empty with the room the last
// search left in it. A search's lists of several kilobytes were each taken from the
// program's shared heaps anew, and each such request walked those heaps' lists of free
// blocks, which searches leave long: a good part of a search's own time. A list grown
// past `kKeptScratchBytes` is let go, so a thread that once served a very large search
// does not keep its room; a second list of the same kind while the first is in use is a
// plain one.
constexpr std::size_t kKeptScratchBytes = std::size_t{256} << 10;

template <class T, class Use>
class Scratch {
 public:
  Scratch() : held_(kept()), list_(held_.busy ? own_ : held_.list) {
    if (&list_ == &held_.list) held_.busy = true;
    list_.clear();
  }
  ~Scratch() {
    if (&list_ != &held_.list) return;
    list_.clear();
    if (list_.capacity() * sizeof(T) > kKeptScratchBytes) std::vector<T>().swap(list_);
    held_.busy = false;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::vector<T>& operator*() { return list_; }
  std::vector<T>* operator->() { return &list_; }

 private:
  struct Kept {
    std::vector<T> list;
    bool busy = false;
  };
  static Kept& kept() {
    thread_local Kept held;
    return held;
  }
  Kept& held_;
  std::vector<T> own_;
  std::vector<T>& list_;
};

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

// The room a search's connections keep pages in (see the definition).
void use_search_cache(SQLite::Database& db);

// The bm25 ranks of an FTS5 match under `where`, worked out from the match's parts, or
// nothing where the parts cannot be read.

std::optional<std::vector<RankedMatch>> matches_ranked_from_parts(SQLite::Database& db, const std::string& where,
                                                                  const std::string& expression,
                                                                  std::pair<std::int64_t, std::int64_t> range,
                                                                  const std::string* source_id);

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

RuleScores rule_scores_of(const SearchCandidate& c, std::string_view query_language, std::string_view today);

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

// The semantic pass over the source's first rows, in parts read at once; the rule scores
// of the candidates that may join the search are worked out with `rules`.
Result<SemanticPass> semantic_pass(const AppState& state, const std::string& source_id,
                                   const GlobPattern& pattern, const std::vector<double>& query_vector,
                                   const RuleInputs& rules);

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

}  // namespace block_search_detail

}  // namespace vantor::knowledge_index::document_blocks
