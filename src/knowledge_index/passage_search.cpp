/*
 * Cuts texts into passages and ranks them against a query as if they were blocks of one plain text
 * source. Each passage becomes a candidate in memory, scored by the lexical scorer and, in hybrid
 * mode, by vector similarity; both scores are turned into lane ranks, and best_ranked_hits makes
 * the final choice. The candidate map, the similarities and the ranks share one numbering, the
 * entry's place in the map, so they must be filled in step. Hits of several searches are merged
 * separately, by the scores they already carry.
 */
#include "knowledge_index/passage_search.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "document_parse/legal_metadata.h"
#include "document_parse/mod.h"
#include "knowledge_index/block_builder.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/hybrid.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/stored_vectors.h"

namespace vantor::knowledge_index::document_blocks {

namespace {

bool blank(std::string_view line) { return trim_text(line).empty(); }

}  // namespace

std::vector<CollectedPassage> passages_of_text(const CollectedPassage& like, std::string_view text,
                                               std::size_t max_chars) {
  std::vector<CollectedPassage> passages;
  std::string current;
  std::int64_t first = 0;
  std::int64_t last = 0;
  // An empty `current` is skipped, so blank lines in a row and the final call add nothing. The
  // clear after the move gives the string a known empty state, which the loop tests.
  auto close = [&] {
    if (current.empty()) return;
    CollectedPassage passage = like;
    passage.text = std::move(current);
    passage.index = static_cast<std::int64_t>(passages.size());
    passage.line_start = first;
    passage.line_end = last;
    passages.push_back(std::move(passage));
    current.clear();
  };
  std::int64_t number = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (blank(line)) {
      close();
    } else {
      // The 1 counts the line break that would join the two. With a limit of 10, lines of 4 and 5
      // characters make exactly 10 and stay together; a next line of 1 would make 12 and starts a
      // new passage.
      if (!current.empty() && char_count(current) + char_count(line) + 1 > max_chars) close();
      if (current.empty()) first = number;
      if (!current.empty()) current += '\n';
      current += line;
      last = number;
    }
    if (end == text.size()) break;
    at = end + 1;
  }
  close();
  return passages;
}

std::vector<DocumentBlockHit> search_passages(const std::vector<CollectedPassage>& passages, const std::string& query,
                                              std::size_t limit, std::size_t snippet_chars, bool hybrid) {
  const std::string normalized_query = normalize_text(query);
  std::vector<std::string> terms = query_terms(normalized_query);
  // A query that gives no terms returns no hits even in hybrid mode, as this comes before any
  // vector is made.
  if (passages.empty() || terms.empty() || limit == 0) return {};
  const hybrid::ExpandedQuery expanded = hybrid::expand_query(query, terms);
  LexicalScorer scorer(query, normalized_query, expanded.terms);
  std::optional<std::vector<double>> query_vector;
  if (hybrid) query_vector = hybrid::query_embedding(expanded.query, expanded.expanded_terms);

  // Every passage the lexical or the semantic lane takes, with what each lane gave it.
  CandidateMap map;
  map.reserve(passages.size());
  std::vector<double> similarities;
  for (const CollectedPassage& passage : passages) {
    SearchCandidate c;
    c.block_id = passage.item_id + ":" + passage.relative_path + "#" + std::to_string(passage.index);
    c.document_id = passage.item_id + ":" + passage.relative_path;
    c.source_id = passage.item_id;
    c.source_name = passage.source_name;
    c.root_path = passage.root_path;
    c.absolute_path = passage.absolute_path;
    c.relative_path = passage.relative_path;
    c.file_extension = lowercase_extension(passage.relative_path);
    if (!passage.title.empty()) c.title = passage.title;
    // The fields the index would give the same text as a block of a plain text file, so
    // that the rules score it as they score the blocks: its language, its legal facts,
    // its origin and its vector.
    c.language = document_parse::detect_language(passage.text);
    const document_parse::LegalMetadata legal = document_parse::extract_legal_metadata(
        c.title, passage.relative_path, c.file_extension.value_or(""), passage.text);
    c.jurisdiction = legal.jurisdiction;
    c.authority = legal.authority;
    c.authority_level = legal.authority_level;
    c.effective_date = legal.effective_date;
    c.expiry_date = legal.expiry_date;
    c.document_type = legal.document_type;
    c.is_superseded = legal.is_superseded;
    c.content_origin = "native";
    c.evidence_refs_json = "[]";
    c.block_type = "plain-text";
    c.section_path_json = "[]";
    c.block_index = passage.index;
    c.line_start = passage.line_start;
    c.line_end = passage.line_end;
    c.text = passage.text;
    const double points = scorer.points(c);
    double similarity = 0;
    if (query_vector) {
      c.semantic_vector_json = stored_vectors::local_vector_text(passage.title + "\nplain-text\n" + passage.text);
      similarity = hybrid::semantic_similarity(*query_vector, c.semantic_vector_json);
      c.similarity = similarity;
    }
    // Written as negations so that a score that is not a number counts as no match too.
    if (!(points > 0) && !(similarity > 0)) continue;
    c.points = points;
    // A block the full-text pass matches gets its bm25 score beside its points; a
    // negative bm25 rank, which every match has, scores the full 12. A passage the
    // terms give points would be matched, so it gets the same, and ranks level with
    // the blocks.
    if (points > 0) c.bm25_score = bm25_rank_score(-1);
    c.lexical_score = points > 0 ? points + c.bm25_score : 0;
    // The similarity is kept only when the map took the candidate, so that similarities[i] belongs
    // to map.entry(i); a push for a refused one would shift all that follow.
    if (map.insert(std::move(c))) similarities.push_back(similarity);
  }

  // The lanes' ranks, as one source's search gives them: by lexical score among those
  // with points, by similarity among those above 0.
  EntryRanks ranks;
  const std::size_t count = map.size();
  // `order` lists places in the map, and ranks are written back by place: lexical scores 0, 30, 14
  // sort to places 1, 2, 0, so place 1 gets rank 0, place 2 gets rank 1, and place 0 is left as
  // the resize made it.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return map.entry(a).lexical_score > map.entry(b).lexical_score;
  });
  ranks.lexical.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (map.entry(order[i]).lexical_score > 0) ranks.lexical[order[i]] = i;
  }
  if (query_vector) {
    // Starts from the order the lexical pass left, so entries of equal similarity stay in lexical
    // order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return similarities[a] > similarities[b]; });
    ranks.semantic.resize(count);
    ranks.similarity.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (similarities[order[i]] > 0) ranks.semantic[order[i]] = i;
      ranks.similarity[order[i]] = similarities[order[i]];
    }
  }

  RankingInputs inputs;
  inputs.hybrid = hybrid;
  // Moved away here, so the semantic ranks above, which test query_vector, must be made before.
  inputs.query_vector = std::move(query_vector);
  inputs.query_language = std::string(query_profile::as_str(query_profile::query_language(query)));
  auto stamp = format_timestamp_rfc3339_from_ms(now_ms());
  inputs.today = stamp ? stamp->substr(0, 10) : std::string();
  inputs.query = query;
  inputs.snippet_chars = snippet_chars;
  std::vector<DocumentBlockHit> hits = best_ranked_hits(map, ranks, inputs, limit);
  for (DocumentBlockHit& hit : hits) {
    if (const auto place = map.place_of(hit.block_id)) hit.text = map.entry(*place).text;
  }
  return hits;
}

// The sort is stable, so hits equal in all four keys keep the order they came in; two items using
// the same relative path can tie this way, since the item is not compared. Equal totals with
// lexical scores 14 and 20 put the second first.
void order_merged_hits(std::vector<DocumentBlockHit>& hits, std::size_t limit) {
  std::stable_sort(hits.begin(), hits.end(), [](const DocumentBlockHit& a, const DocumentBlockHit& b) {
    if (a.total_score != b.total_score) return a.total_score > b.total_score;
    if (a.lexical_score != b.lexical_score) return a.lexical_score > b.lexical_score;
    if (a.relative_path != b.relative_path) return a.relative_path < b.relative_path;
    return a.block_index < b.block_index;
  });
  if (hits.size() > limit) hits.resize(limit);
}

}  // namespace vantor::knowledge_index::document_blocks
