#include "knowledge_index/block_search.h"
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

// The rows of an FTS5 pass, in the lists they were read into (a row stays where it was
// read), and the rows in the order they were read.
struct FtsCandidates {
  std::vector<CandidateList> lists;
  std::vector<SearchCandidate*> order;
};

// The rows of one part of an FTS5 pass, as they were read, and the first of its rows that
// could not be read, after which none was read.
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
  std::optional<Failure> failure;
};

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
        out.failure = FtsPart::Failure{rowid, false, filled.error().message()};
        return out;
      }
      candidate.bm25_score = bm25_rank_score(match->rank);
      if (vectors) candidate.similarity = vectors->similarity(*query_vector, rowid, rows.text(kVectorColumn));
    }
  } catch (const std::exception& failure) {
    out.failure = next < ranked.size() ? FtsPart::Failure{ranked[next].rowid, false, database_error_text(failure).message()}
                                       : FtsPart::Failure{ranked.back().rowid, true, database_error_text(failure).message()};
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
    not_ready = db.error().message();
  } else {
    try {
      use_search_cache(**db);
    } catch (const std::exception& failure) {
      not_ready = database_error_text(failure).message();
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

// At least this many kept rows go to each part of an FTS5 pass's read, and at most this
// many parts are read at once: a part on a worker costs about as much to start as a few
// dozen rows take to read.
constexpr std::size_t kFtsRowsPerPart = 96;
constexpr std::size_t kFtsParts = 3;

// The best `limit` FTS5 matches of the source by bm25 rank, then relative path, then
// block place, then rowid, read whole and given in the order they were read. The source
// is a rowid range inside the FTS5 match, so only the source's matches are ranked and
// nothing else of them is read; only the rows that tie at the cut have their path and
// place read to settle which are kept.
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
    Scratch<RankedMatch, struct SureMatches> kept_sure;
    Scratch<RankedMatch, struct TiedMatches> kept_tied;
    std::vector<RankedMatch>& sure = *kept_sure;
    std::vector<RankedMatch>& tied = *kept_tied;
    std::size_t room = 0;
    double cut = 0;
    if (ranked.size() > limit) {
      // The cut is found among the ranks alone, so the matches keep the match's rowid
      // order, and so do the rows kept of them.
      Scratch<double, struct CutRanks> kept_ranks;
      std::vector<double>& ranks = *kept_ranks;
      ranks.reserve(ranked.size());
      for (const auto& match : ranked) ranks.push_back(match.rank);
      std::nth_element(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(limit - 1), ranks.end());
      cut = ranks[limit - 1];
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
    // an empty path and place 0), and the first `room` of them by path, place and rowid
    // are kept as the rows come. Only which rows come first counts, not their order (they
    // are read by rowid), so a row is copied only while it is among the first so far.
    auto settle_ties = [&db, &tied, room, cut] {
      std::vector<std::int64_t> rowids;
      rowids.reserve(tied.size());
      for (const auto& match : tied) rowids.push_back(match.rowid);
      std::sort(rowids.begin(), rowids.end());
      struct Key {
        std::string path;
        std::int64_t block_index = 0;
        std::int64_t rowid = 0;
      };
      auto before = [](std::string_view path, std::int64_t block_index, std::int64_t rowid, const Key& key) {
        if (path != key.path) return path < key.path;
        if (block_index != key.block_index) return block_index < key.block_index;
        return rowid < key.rowid;
      };
      auto heap_order = [&before](const Key& a, const Key& b) { return before(a.path, a.block_index, a.rowid, b); };
      // The first `room` so far, the last of them on top.
      std::vector<Key> first;
      first.reserve(room);
      auto offer = [&](std::string_view path, std::int64_t block_index, std::int64_t rowid) {
        if (first.size() < room) {
          first.push_back(Key{std::string(path), block_index, rowid});
          std::push_heap(first.begin(), first.end(), heap_order);
        } else if (before(path, block_index, rowid, first.front())) {
          std::pop_heap(first.begin(), first.end(), heap_order);
          Key& key = first.back();
          key.path.assign(path);
          key.block_index = block_index;
          key.rowid = rowid;
          std::push_heap(first.begin(), first.end(), heap_order);
        }
      };
      std::vector<std::int64_t> found;
      found.reserve(tied.size());
      RowStatement keys(db, "SELECT rowid, relative_path, block_index FROM knowledge_document_blocks"
                            " WHERE rowid IN (SELECT value FROM json_each(?1))");
      const std::string list = rowid_list(rowids);
      keys.bind(1, std::string_view(list));
      while (keys.step()) {
        found.push_back(keys.integer(0));
        offer(keys.text(1), keys.integer(2), found.back());
      }
      if (found.size() < rowids.size()) {
        std::sort(found.begin(), found.end());
        for (const std::int64_t rowid : rowids) {
          if (!std::binary_search(found.begin(), found.end(), rowid)) offer(std::string_view(), 0, rowid);
        }
      }
      std::vector<RankedMatch> chosen;
      chosen.reserve(first.size());
      for (const Key& key : first) chosen.push_back(RankedMatch{key.rowid, cut});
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
    if (!tied.empty() && room > per_part) {
      chosen = settle_ties();
      sure.insert(sure.end(), chosen.begin(), chosen.end());
      chosen.clear();
      tied.clear();
    }
    auto by_rowid = [](const RankedMatch& a, const RankedMatch& b) { return a.rowid < b.rowid; };
    if (!std::is_sorted(sure.begin(), sure.end(), by_rowid)) std::sort(sure.begin(), sure.end(), by_rowid);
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
        read.emplace_back().failure = FtsPart::Failure{first_rowid_of[i], false, part.error().message()};
      } else {
        read.push_back(std::move(*part));
      }
    }
    const FtsPart::Failure* first_failure = nullptr;
    for (const auto& part : read) {
      if (part.failure && (!first_failure || part.failure->before(*first_failure))) first_failure = &*part.failure;
    }
    if (first_failure) return fail(first_failure->error);

    // The rows join the candidate map in the order they were read, not sorted by rank:
    // nothing after depends on the map's order, since the lexical ranks and the hits'
    // order are settled by score, then path, then place, which no two blocks share.
    out.lists.reserve(read.size());
    out.order.reserve(total);
    for (auto& part : read) {
      auto& list = out.lists.emplace_back(std::move(part.rows));
      for (auto& row : list) out.order.push_back(&row);
    }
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
      // Both ends kept prepared with a pooled connection, as every search takes them.
      RowStatement begin(db_, "BEGIN DEFERRED");
      begin.step();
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
      RowStatement commit(db_, "COMMIT");
      commit.step();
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
}  // namespace block_search_detail

using namespace block_search_detail;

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
    // Ranked before the semantic pass's blocks join, which take no lexical rank. A lexical
    // search ranks only what it needs, once it knows whether an outside service reranks.
    if (hybrid_) rank_lexically();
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
      semantic_.emplace([this] { return semantic_pass(state_, source_id_, pattern_, *query_vector_, rules_); });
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
    Scratch<std::int64_t, struct FtsRowids> kept_fts_rowids;
    std::vector<std::int64_t>& fts_rowids = *kept_fts_rowids;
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
  void rank_lexically() { ranks_.lexical = lexical_ranks(map_); }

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
      text_failure_ = read ? std::string(kRowChanged) : read.error().message();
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
          text_failure_ = database_error_text(failure).message();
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
      if (!hybrid_) rank_lexically();
      ordered = rerank_and_order_hits(rerank_config, query_, rank_candidates(map_, ranks_, inputs), limit_, fill,
                                      [&snapshot] { snapshot.end(); });
    } else {
      ordered = hybrid_ ? best_ranked_hits(map_, ranks_, inputs, limit_) : best_lexical_hits(map_, inputs, limit_);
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
  // and in the lists' order: the FTS5 pass's, then the substring pass's, each as they
  // were read.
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
  // another thread, while the answer is written, rather than before it; the maps are
  // looked at there too.
  if (!search->ran_to_end()) search.reset();
  base::post([search = std::move(search)]() mutable {
    search.reset();
    look_at_catalog_maps();
  });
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
