#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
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

// The hybrid block search the agent's knowledge tool runs over one source: FTS5, a
// keyword fallback and the full-text engine give lexical candidates, the stored block
// vectors give semantic ones (hybrid mode), and rule scores for legal authority,
// language, citation quality and content origin rank them into hits.
namespace vantor::knowledge_index::document_blocks {

// The 30 columns every candidate statement selects first, in this order.
extern const char* const kCandidateColumns;

// The scores of the ranking's rules that depend on a block's own fields, the query's
// language and the day alone: its legal score, its language match score and its rerank
// score (citation bonus, legal score and origin adjustment).
struct RuleScores {
  double legal = 0;
  double language = 0;
  double rerank = 0;
};

// One block row taking part in a search, with the two scores the lexical passes fill.
struct SearchCandidate {
  SearchCandidate() = default;
  // A candidate whose block id and relative path are kept in `texts` (see
  // `CandidateList`), which must outlive it and any candidate moved from it; a copy keeps
  // its own.
  explicit SearchCandidate(std::pmr::memory_resource* texts) : block_id(texts), relative_path(texts) {}

  // Of a row's texts, these two are the ones longer than a string holds in place (an id
  // is a document id, "#" and a number), so they are the ones a list's store keeps.
  std::pmr::string block_id;
  std::string document_id;
  std::string source_id;
  std::string source_name;
  std::string root_path;
  std::string absolute_path;
  std::pmr::string relative_path;
  std::optional<std::string> file_extension;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::string content_origin;
  std::optional<double> ocr_confidence;
  std::optional<std::string> visual_unit_id;
  std::optional<std::string> source_document_id;
  std::string evidence_refs_json;
  std::optional<std::string> jurisdiction;
  std::optional<std::string> authority;
  std::optional<std::int64_t> authority_level;
  std::optional<std::string> effective_date;
  std::optional<std::string> expiry_date;
  std::optional<std::string> document_type;
  bool is_superseded = false;
  std::optional<std::int64_t> page;
  std::string block_type;
  std::string section_path_json;
  std::int64_t block_index = 0;
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;
  std::string text;
  std::string semantic_vector_json;
  double lexical_score = 0;
  double bm25_score = 0;
  // A candidate the semantic pass alone brought in is read without its text, which only
  // a kept hit's snippet needs; it is read by `rowid` then.
  bool text_read = true;
  // A candidate of the FTS5 pass or the engine is read with only the fields its points and
  // ranking need (its text not kept); the others are read by `rowid` for the hits kept.
  bool fields_read = true;
  std::int64_t rowid = 0;
  // The block's lexical points, once this search counted them; set apart from
  // `lexical_score`, which adds the rank score. A block outside the search's path pattern
  // gets none.
  std::optional<double> points;
  bool outside_pattern = false;
  // The block's rule scores, when the pass that read it worked them out beside the
  // others' (the ranking works out the rest).
  std::optional<RuleScores> rule_scores;
  // The block's similarity to the query vector, once the pass that read it compared its
  // vector; its vector's text is then not kept.
  std::optional<double> similarity;
};

// Candidates read together, in the order they were added. Those made by `add` keep their
// block ids and paths in one store owned with the list and freed whole with it: a search
// reads well over a thousand rows on several threads at once, and a heap text for each
// would have them all queue on the allocator's lock, to read and again to free. Moving
// the list leaves its candidates where they are.
class CandidateList {
 public:
  CandidateList() = default;
  // Room for `count` candidates made by `add`, which then stay where they are made.
  explicit CandidateList(std::size_t count);
  // Candidates that keep their own texts.
  explicit CandidateList(std::vector<SearchCandidate> owned) : rows_(std::move(owned)) {}
  CandidateList(CandidateList&&) noexcept = default;
  // The candidates go before the store they point into.
  CandidateList& operator=(CandidateList&& other) noexcept {
    rows_ = std::move(other.rows_);
    texts_ = std::move(other.texts_);
    return *this;
  }

  // A new candidate at the end, its block id and path to be kept in the list's store.
  SearchCandidate& add();
  std::size_t size() const { return rows_.size(); }
  SearchCandidate& operator[](std::size_t place) { return rows_[place]; }
  auto begin() { return rows_.begin(); }
  auto end() { return rows_.end(); }

 private:
  // Declared before the candidates, so that it ends after them.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> texts_;
  std::vector<SearchCandidate> rows_;
};

// A text sought in many others, with its skip table made once (Horspool's search).
class Needle {
 public:
  Needle() = default;
  explicit Needle(std::string text);
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool found_in(std::string_view haystack) const;

 private:
  std::string text_;
  std::array<std::uint16_t, 256> shift_{};
};

// The lexical points of blocks against one search's query. What depends only on the
// query is worked out once; a block's texts are looked at where they lie, so a block
// read straight from its row is scored without copying its text.
class LexicalScorer {
 public:
  // `query` as typed, its normalised form and the query's own terms (no glossary terms).
  LexicalScorer(std::string_view query, std::string normalized_query, std::vector<std::string> terms);

  // Which of the query's texts a block's normalised text holds (`normalize_text` of its
  // text, as the block table keeps it beside the text), found in one pass over it.
  std::uint64_t text_matches(std::string_view normalized_text) const;
  // False when the block cannot hold the lowered query, by its normalised text alone: its
  // text is then not needed for `points`.
  bool lowered_query_possible(std::uint64_t text_matches) const;
  // `text` may be left empty when `lowered_query_possible` is false.
  double points(std::uint64_t text_matches, std::string_view text, std::string_view normalized_text,
                std::optional<std::string_view> title, std::string_view relative_path,
                std::optional<std::string_view> language);
  // The same for a candidate read whole.
  double points(const SearchCandidate& candidate);
  // `hit_snippet` of a block's text for this query (`query` as typed): a text that cannot
  // hold the lowered query, by its longest run of ideographs, is not lowered to find out.
  std::string snippet(std::string_view text, std::string_view query, std::size_t snippet_chars) const;

 private:
  // The texts sought in a normalised text: bit 0 the normalised query, bit 1
  // `needed_in_normalized_`, then the terms, then the lowered query's other words. Each
  // is first told by its first two bytes.
  std::vector<std::string> sought_;
  std::vector<std::uint64_t> first_pairs_;  // a bit for each pair of bytes some text begins with
  std::vector<std::pair<std::uint16_t, std::uint8_t>> by_first_pair_;
  std::vector<std::pair<char, std::uint8_t>> one_byte_;
  // The texts' distinct beginnings for the wide scan: the first three bytes (the third 0
  // for a text of two), then how many of them count. A text sought for few of them is
  // scanned many positions at a time, and only the positions where one begins are looked
  // at.
  std::vector<std::array<unsigned char, 4>> distinct_prefixes_;
  // The bits a normalised text must all hold for its block's lowered text to be able to
  // hold the lowered query: `needed_in_normalized_`'s and those of the query's other
  // words that it holds as they are.
  std::uint64_t needed_for_lowering_ = 2;
  std::uint64_t all_sought_ = 0;
  // With more terms than bits, each text is sought on its own.
  bool one_pass_ = true;

  Needle normalized_query_;
  Needle lowered_query_;
  // A text that a block's own text holds whenever its lowered form holds the lowered query
  // (its longest run of ideographs), or empty.
  Needle needed_for_lowered_;
  // A text that a block's normalised text holds whenever its lowered text holds the
  // lowered query (its longest normalised word that it holds as it is), or empty; its
  // other such words are sought only in the one pass.
  Needle needed_in_normalized_;
  std::vector<Needle> terms_;
  bool mixed_script_terms_ = false;
  // The normalised title and path of the block scored last, with the texts they came
  // from: the blocks of one document, read one after the other, share both. Which of the
  // query's texts each holds is found once for them, by place in `terms_` after the
  // normalised query.
  std::string title_;
  std::string path_;
  std::string title_from_;
  std::string path_from_;
  bool title_known_ = false;
  bool path_known_ = false;
  std::vector<unsigned char> title_holds_;
  std::vector<unsigned char> path_holds_;
  std::string text_;
};

// One search result: the block's fields without its text, with its snippet, the lanes
// that found or favoured it and every score that went into `total_score`.
struct DocumentBlockHit {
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
  std::string content_origin;
  std::optional<double> ocr_confidence;
  std::optional<std::string> visual_unit_id;
  std::optional<std::string> source_document_id;
  std::string evidence_refs_json;
  std::optional<std::string> jurisdiction;
  std::optional<std::string> authority;
  std::optional<std::int64_t> authority_level;
  std::optional<std::string> effective_date;
  std::optional<std::string> expiry_date;
  std::optional<std::string> document_type;
  bool is_superseded = false;
  std::optional<std::int64_t> page;
  std::string block_type;
  std::vector<std::string> section_path;
  std::int64_t block_index = 0;
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;
  std::string snippet;
  // The block's text as the search read it for the snippet, so that its citation anchors
  // are cut from it without reading the block again; absent when it was not read.
  std::optional<std::string> text;
  std::vector<std::string> retrieval_lanes;  // "lexical", "semantic", "language-match", "external-rerank"
  double lexical_score = 0;
  double semantic_score = 0;
  double bm25_score = 0;
  double fusion_score = 0;
  double language_match_score = 0;
  double rerank_score = 0;
  double legal_score = 0;
  double total_score = 0;
};

// The candidates of one search, one per block id, in the order they were first entered.
// Each entry is a candidate the map holds: one moved in, or one of a list the map was
// handed whole and entered where it lies, since a candidate is a large record to move.
class CandidateMap {
 public:
  CandidateMap() = default;
  // A copy's entries would point into the original's candidates.
  CandidateMap(const CandidateMap&) = delete;
  CandidateMap& operator=(const CandidateMap&) = delete;
  CandidateMap(CandidateMap&&) = default;
  CandidateMap& operator=(CandidateMap&&) = default;

  SearchCandidate* find(std::string_view block_id);
  // The place of the block's entry.
  std::optional<std::size_t> place_of(std::string_view block_id) const;
  // Adds the candidate unless its block id is present; true when it was added.
  bool insert(SearchCandidate candidate);
  // The same with one look-up: the block's entry, and whether it is the candidate (moved
  // in) rather than one entered before (the candidate then left as it is).
  std::pair<SearchCandidate*, bool> add(SearchCandidate&& candidate);
  // Keeps `candidates` where they are for as long as the map lives, for `enter`, with the
  // store their texts are kept in.
  CandidateList& hold(CandidateList&& candidates);
  // Enters a candidate the map holds unless its block id is present: the place of the
  // block's entry, and whether it is this candidate.
  std::pair<std::size_t, bool> enter(SearchCandidate& held);
  // The entry at `place` becomes `held`, a candidate the map holds for the same block.
  void replace(std::size_t place, SearchCandidate& held) { entries_[place] = &held; }
  std::size_t size() const { return entries_.size(); }
  const SearchCandidate& entry(std::size_t place) const { return *entries_[place]; }
  // Room for `count` entries, so that entering them places none of the others anew.
  void reserve(std::size_t count);

 private:
  // The slot of `block_id` in `slots_`: the one holding its entry, or the empty one where
  // it would go.
  std::size_t slot_of(std::string_view block_id, std::size_t hash) const;
  struct Slot {
    std::size_t index = 0;
    std::size_t hash = 0;
  };
  // The block's slot once there is room for one more entry.
  Slot slot_for_one_more(std::string_view block_id);
  // `held` becomes the entry of the empty slot `slot`.
  void take(Slot slot, SearchCandidate& held);
  // Enough slots for `count` entries, the entries so far placed anew when they grow.
  void make_room(std::size_t count);

  std::vector<SearchCandidate*> entries_;
  std::deque<SearchCandidate> moved_in_;
  // Lists the map holds; a deque, so that the lists handed back by `hold` stay put too.
  std::deque<CandidateList> held_;
  // Open addressing over the entries' own block ids: each slot holds an entry's place plus
  // one (0 for none), so entering a block copies no id and allocates nothing per entry.
  std::vector<std::uint32_t> slots_;
  std::vector<std::size_t> hashes_;  // each entry's block-id hash, by place
};

// A candidate from a row whose first 30 columns are `kCandidateColumns`; the first
// column whose stored value has the wrong type fails the row. Both scores start at 0.
Result<SearchCandidate> row_to_search_candidate(SQLite::Statement& row);

// The source's blocks whose normalised text, title or relative path holds one of `terms`
// (ASCII letters in any case), at most `limit` of them in the order of the source's
// paths and block places. Found through the substring index, never by reading every block.
// Without `with_vectors` the candidates' vectors are left as "[]". The rows whose rowids
// `already_read` holds (ascending) still count against the limit, but are left out of the
// answer: the caller has them.
Result<std::vector<SearchCandidate>> substring_candidates_for_source(
    SQLite::Database& db, const std::string& source_id, const std::vector<std::string>& terms, std::int64_t limit,
    bool with_vectors = true, const std::vector<std::int64_t>& already_read = {});

// The source's candidates for the semantic pass: its first 1200 rows in table order,
// without those whose relative path does not match `pattern`.
Result<std::vector<SearchCandidate>> semantic_candidates_for_source(SQLite::Database& db,
                                                                    const std::string& source_id,
                                                                    const GlobPattern& pattern);

// Scores the candidates against the query vector and keeps those with a positive
// similarity: each is added to `map` unless its id is there already, and the (block id,
// similarity) pairs come back best first, equal similarities in candidate order. No
// query vector gives no pairs. With `similarities`, every candidate's similarity (also
// one not above 0) is entered there under its block id.
std::vector<std::pair<std::string, double>> semantic_scores_for_candidates(
    std::vector<SearchCandidate> candidates, const std::optional<std::vector<double>>& query_vector,
    CandidateMap& map, std::unordered_map<std::string, double>* similarities = nullptr);

// The query's search terms: every word of the normalised query and, for every word of
// two or more characters holding an ideograph, each pair of neighbouring characters;
// byte-sorted, without repeats.
std::vector<std::string> query_terms(std::string_view normalized_query);

// The FTS5 match expression of the terms: each trimmed, its quotes doubled and quoted,
// sorted, without repeats, joined with " OR "; empty when no term is left.
std::string fts_match_expression(const std::vector<std::string>& terms);

// One FTS5 match: its rowid and bm25 rank (lower is better).
struct RankedMatch {
  std::int64_t rowid = 0;
  double rank = 0;
};

// The FTS5 matches of `expression` among the block rows `first` to `last` (with
// `source_id`, only that source's), in the match's order, each with the rank FTS5's bm25
// gives it, bit for bit. Throws the database's failure, as the bm25 statement fails.
// The sizes are read after the match, so inside one read transaction the ranks are those
// of one state of the catalog.
std::vector<RankedMatch> fts_match_ranks(SQLite::Database& db, const std::string& expression, std::int64_t first,
                                         std::int64_t last, const std::string* source_id = nullptr);

// The candidate score of an FTS5 bm25 rank (lower is better): 0 when not finite,
// min(12, -rank x 10^6) when negative, else min(1, 1 / (rank + 1)) x 6.
double bm25_rank_score(double rank);

// The rule scores of the ranking, apart for checking.
double legal_score(const SearchCandidate& candidate, std::string_view today);
double language_match_score(std::string_view query_language, const std::optional<std::string>& block_language);
double origin_adjustment(std::string_view content_origin, std::optional<double> ocr_confidence);

// At most `snippet_chars` characters of the text, starting a quarter of that before the
// first occurrence of the query (both lower-cased), trimmed.
std::string hit_snippet(std::string_view text, std::string_view query, std::size_t snippet_chars);

// Everything a ranking needs besides the candidates.
struct RankingInputs {
  bool hybrid = false;
  std::optional<std::vector<double>> query_vector;
  std::string query_language;  // "zh", "en", "mixed" or "other"
  std::string query;           // as typed
  std::string today;           // YYYY-MM-DD, UTC
  std::size_t snippet_chars = 0;
  bool snippets_later = false;  // the hits come without snippets; the caller fills those it keeps
  // The hits hold only their block id, path, place, scores and lanes; the caller copies
  // the other block fields (`copy_block_fields`) into those it keeps.
  bool block_fields_later = false;
};

// The candidate's block fields but its id, path and place into the hit, its section path
// read from the stored list.
void copy_block_fields(const SearchCandidate& candidate, DocumentBlockHit& hit);

// What the ranking knows of the candidate map's entries besides their fields, by each
// entry's place in the map: its lexical and its semantic rank, when it has one, and its
// similarity, when the search worked that out already (the others are compared from their
// stored vectors). A place past the end of a list has nothing in it.
struct EntryRanks {
  std::vector<std::optional<std::size_t>> lexical;
  std::vector<std::optional<std::size_t>> semantic;
  std::vector<std::optional<double>> similarity;
};

// One hit per candidate, in the map's order, with its scores, lanes, section path and
// snippet.
std::vector<DocumentBlockHit> rank_candidates(const CandidateMap& map, const EntryRanks& ranks,
                                              const RankingInputs& inputs);

// The first `keep` hits of `rank_candidates` in the order of `order_hits`, with only
// those hits built.
std::vector<DocumentBlockHit> best_ranked_hits(const CandidateMap& map, const EntryRanks& ranks,
                                               const RankingInputs& inputs, std::size_t keep);

// Each candidate's lexical rank, by place: the higher lexical score first, then the path,
// the place in the file and the map's order.
std::vector<std::optional<std::size_t>> lexical_ranks(const CandidateMap& map);

// What `best_ranked_hits` gives with `lexical_ranks` as the only ranks (lexical mode),
// with only the candidates that can reach the kept places ranked and scored in full.
std::vector<DocumentBlockHit> best_lexical_hits(const CandidateMap& map, const RankingInputs& inputs,
                                                std::size_t keep);

// The hits of one source's search, and what their citation anchors need of the catalog.
struct SourceBlockHits {
  std::vector<DocumentBlockHit> hits;
  // Whether the catalog held stored citation anchors in the state the hits were read
  // from; without any, a hit's anchors are cut from the text it carries.
  bool stored_anchors = true;
};

// The blocks of one source that best answer the query: at most `limit` hits, best first;
// nothing when the source has no block rows, which the search finds out in the same read
// of the catalog as its hits. Fails with the catalog's or the database's error text; an
// engine index that cannot be searched only costs its candidates. Takes no lock but the
// store's, briefly, for the rerank settings.
Result<std::optional<SourceBlockHits>> search_source_blocks(
    const AppState& state, const std::string& source_id, const std::string& query, const GlobPattern& pattern,
    std::size_t limit, std::size_t snippet_chars, bool hybrid);
// The same with no hits for a source without block rows.
Result<std::vector<DocumentBlockHit>> search_blocks(const AppState& state, const std::string& source_id,
                                                    const std::string& query, const GlobPattern& pattern,
                                                    std::size_t limit, std::size_t snippet_chars, bool hybrid);

}  // namespace vantor::knowledge_index::document_blocks
