#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "knowledge_index/block_search.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The last stage of the block search: an optional outside rerank service scores the
// hits, then they are ordered and cut. The service is a bonus only: missing settings, a
// failed request or an answer of another shape leave the ranking as it was.
namespace vantor::knowledge_index::document_blocks {

// The rerank service named by the settings.
struct ExternalRerankConfig {
  std::optional<std::string> endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::uint64_t timeout_seconds = 30;  // held to 5..120
};

// Reads "rerank_endpoint" (else "cross_encoder_rerank_endpoint"), "rerank_api_key",
// "rerank_model" and "rerank_timeout_seconds" from a settings object.
ExternalRerankConfig external_rerank_config(const Json& settings);

// The documents sent to the service: one object per hit of the first 80.
Json rerank_documents_for_hits(const std::vector<DocumentBlockHit>& hits);

// The block id → score pairs of a service answer; empty when it has no usable array.
std::unordered_map<std::string, double> rerank_scores_from_answer(const Json& answer);

// Adds min(1, max(0, score)) x 24 to the rerank and total scores of every hit the scores
// name, and marks it "external-rerank".
void apply_rerank_scores(std::vector<DocumentBlockHit>& hits, const std::unordered_map<std::string, double>& scores);

// Best total first; then higher lexical score, relative path, block index; stable.
void order_hits(std::vector<DocumentBlockHit>& hits);

// What `order_hits` orders a hit by.
struct HitOrderKey {
  double total = 0;
  double lexical = 0;
  std::string_view relative_path;
  std::int64_t block_index = 0;
};

// The places 0 to `count` - 1 of `count` records, the first `keep` of them in the order
// of `order_hits` (equal records in their places' order); `key_of(place)` gives a
// record's key. Only the places are moved: a hit is a large record to move in a sort.
template <class KeyOf>
std::vector<std::uint32_t> places_in_hit_order(std::size_t count, std::size_t keep, const KeyOf& key_of) {
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto before = [&key_of](std::uint32_t left, std::uint32_t right) {
    const HitOrderKey a = key_of(left);
    const HitOrderKey b = key_of(right);
    if (a.total != b.total) return a.total > b.total;
    if (a.lexical != b.lexical) return a.lexical > b.lexical;
    if (a.relative_path != b.relative_path) return a.relative_path < b.relative_path;
    if (a.block_index != b.block_index) return a.block_index < b.block_index;
    return left < right;
  };
  keep = std::min(keep, count);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);
  order.resize(keep);
  return order;
}

// Fills in the snippets of the hits given.
using SnippetFiller = std::function<void(std::span<DocumentBlockHit>)>;

// Rescoring by the configured service (when there is one), order and cut to `limit`. The
// store lock is held only to copy the settings, never across the request. With
// `fill_snippets`, the hits come without their snippets and only those that are read get
// them: the ones sent to the service and the ones kept. `before_request` runs just before
// the service is asked, when it is.
std::vector<DocumentBlockHit> rerank_and_order_hits(const AppState& state, const std::string& query,
                                                    std::vector<DocumentBlockHit> hits, std::size_t limit,
                                                    const SnippetFiller& fill_snippets = {},
                                                    const std::function<void()>& before_request = {});

// The service the settings name now (read under the store lock, briefly).
ExternalRerankConfig configured_rerank(const AppState& state);

// The same with the service's settings already read.
std::vector<DocumentBlockHit> rerank_and_order_hits(const ExternalRerankConfig& config, const std::string& query,
                                                    std::vector<DocumentBlockHit> hits, std::size_t limit,
                                                    const SnippetFiller& fill_snippets = {},
                                                    const std::function<void()>& before_request = {});

}  // namespace vantor::knowledge_index::document_blocks
