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

RuleScores rule_scores_of(const SearchCandidate& c, std::string_view query_language, std::string_view today) {
  RuleScores scores;
  scores.legal = legal_score(c, today);
  scores.language = language_match_score(query_language, c.language);
  const double citation = hybrid::citation_rerank_bonus(c.page, c.block_type, c.content_origin, c.ocr_confidence);
  scores.rerank = (citation + scores.legal) + origin_adjustment(c.content_origin, c.ocr_confidence);
  return scores;
}

}  // namespace block_search_detail

using namespace block_search_detail;

namespace {

// A block id's hash for the map's slots, read eight bytes at a time: a search hashes each
// of its well over a thousand ids a few times, and an id is tens of bytes long. Its low
// bits pick the slot, so every bit of the id is mixed into them.
std::size_t id_hash(std::string_view id) {
  constexpr std::uint64_t kMultiplier = 0xBF58476D1CE4E5B9ull;
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ id.size();
  auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 31;
  };
  std::size_t at = 0;
  for (; at + 8 <= id.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, id.data() + at, 8);
    mix(word);
  }
  if (at < id.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, id.data() + at, id.size() - at);
    mix(word);
  }
  hash ^= hash >> 29;
  hash *= 0x94D049BB133111EBull;
  hash ^= hash >> 32;
  return static_cast<std::size_t>(hash);
}

}  // namespace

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
  const std::uint32_t held = slots_[slot_of(block_id, id_hash(block_id))];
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
  const std::size_t hash = id_hash(block_id);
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

namespace {

// What the lexical ranks order the candidates by: the higher score first, then the path
// and the place in the file, then the map's order. The keys are sorted beside the
// entries' places, so that comparing two needs no look at either candidate.
struct LexicalKey {
  double score;
  std::string_view path;
  std::int64_t block_index;
  std::size_t place;
};

bool lexically_before(const LexicalKey& x, const LexicalKey& y) {
  if (x.score != y.score) return x.score > y.score;
  if (x.path != y.path) return x.path < y.path;
  if (x.block_index != y.block_index) return x.block_index < y.block_index;
  return x.place < y.place;
}

void lexical_keys(const CandidateMap& map, std::vector<LexicalKey>& keys) {
  keys.reserve(map.size());
  for (std::size_t place = 0; place < map.size(); ++place) {
    const SearchCandidate& c = map.entry(place);
    keys.push_back(LexicalKey{c.lexical_score, c.relative_path, c.block_index, place});
  }
}

}  // namespace

std::vector<std::optional<std::size_t>> lexical_ranks(const CandidateMap& map) {
  Scratch<LexicalKey, LexicalKey> kept_keys;
  std::vector<LexicalKey>& keys = *kept_keys;
  lexical_keys(map, keys);
  std::sort(keys.begin(), keys.end(), lexically_before);
  std::vector<std::optional<std::size_t>> ranks(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) ranks[keys[i].place] = i;
  return ranks;
}

std::vector<DocumentBlockHit> best_lexical_hits(const CandidateMap& map, const RankingInputs& inputs,
                                                std::size_t keep) {
  const std::size_t count = map.size();
  // Candidates ranked exactly; a kept hit is nearly always among the first few dozen.
  const std::size_t ranked = std::max<std::size_t>(keep * 4, 64);
  auto fully_ranked = [&] {
    EntryRanks ranks;
    ranks.lexical = lexical_ranks(map);
    return best_ranked_hits(map, ranks, inputs, keep);
  };
  if (inputs.hybrid || keep == 0 || ranked >= count) return fully_ranked();
  Scratch<LexicalKey, LexicalKey> kept_keys;
  std::vector<LexicalKey>& keys = *kept_keys;
  lexical_keys(map, keys);
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(ranked), keys.end(), lexically_before);
  // The rest all rank at `ranked` or after it, and a later rank only lowers a total (each
  // step of the sum rounds monotonically): each is given that rank, which bounds its
  // total from above.
  EntryRanks ranks;
  ranks.lexical.resize(count);
  for (std::size_t i = 0; i < count; ++i) ranks.lexical[keys[i].place] = std::min(i, ranked);
  Scratch<std::size_t, struct RankedPlaces> kept_places;
  std::vector<std::size_t>& places = *kept_places;
  places.reserve(ranked);
  for (std::size_t i = 0; i < ranked; ++i) places.push_back(keys[i].place);
  // In the map's order, which settles the ties the keys leave, as among all candidates.
  std::sort(places.begin(), places.end());
  Scratch<RankedScores, RankedScores> kept_scores;
  std::vector<RankedScores>& scores = *kept_scores;
  scores.reserve(ranked);
  for (const std::size_t place : places) scores.push_back(scores_of(map.entry(place), place, ranks, inputs));
  const std::vector<std::uint32_t> order = places_in_hit_order(scores.size(), keep, [&scores](std::uint32_t place) {
    const SearchCandidate& c = *scores[place].candidate;
    return HitOrderKey{scores[place].total, c.lexical_score, c.relative_path, c.block_index};
  });
  // The first ranked are the best overall only when no other can reach the last kept
  // total, let alone tie it; otherwise every candidate is ranked.
  const double floor = scores[order.back()].total;
  for (std::size_t i = ranked; i < count; ++i) {
    const std::size_t place = keys[i].place;
    if (!(scores_of(map.entry(place), place, ranks, inputs).total < floor)) return fully_ranked();
  }
  std::vector<DocumentBlockHit> hits;
  hits.reserve(order.size());
  for (const std::uint32_t place : order) hits.push_back(hit_of(scores[place], inputs));
  return hits;
}

std::vector<DocumentBlockHit> best_ranked_hits(const CandidateMap& map, const EntryRanks& ranks,
                                               const RankingInputs& inputs, std::size_t keep) {
  Scratch<RankedScores, RankedScores> kept_scores;
  std::vector<RankedScores>& scores = *kept_scores;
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

}  // namespace vantor::knowledge_index::document_blocks
