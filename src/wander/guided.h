#pragma once

// Guided wander selection: items that fit a topic, a seed text or an anchor item. Terms
// are extracted from the request, every eligible candidate is scored against them, and
// the wanted number is drawn at random with the scores as weights. Items of the recent
// runs are never offered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor::wander {

class WanderCatalogReader;

struct GuidedWanderCandidate {
  Json item;
  double score = 0.0;
};

// Trimmed, Unicode lower case, every character that is neither a letter, a number nor
// in U+4E00..U+9FFF replaced by one blank (runs are kept).
std::string normalize_guided_text(std::string_view text);

// Appends the trimmed term when it has at least two characters and is not listed yet.
void push_unique_guided_term(std::vector<std::string>& terms, std::string_view term);

// The search terms of the source texts, in order (about 80 at most).
std::vector<std::string> extract_guided_terms(const std::vector<std::string>& sources);

// How well the item's title, content and meta text match the terms and the query.
double wander_guided_score(const Json& item, const std::vector<std::string>& terms, std::string_view query);

// Up to `count` items drawn by weight from the 30 best-scored candidates.
std::vector<Json> pick_weighted_guided_items(std::vector<GuidedWanderCandidate> candidates, std::size_t count,
                                             std::uint64_t seed);

// "wander:get-guided-items": what steers the selection.
struct GuidedWanderRequest {
  std::optional<Json> anchor_item;  // an object: the item the selection starts from
  std::string topic;                // trimmed; empty when none
  std::string seed_text;            // trimmed; empty when none
  std::size_t target_count = 3;     // 1..6
};

// The request of a payload {"anchorItem", "topic", "seedText", "targetCount"}, every key
// optional (null is absent); a key it does not know, or a value of the wrong kind, is
// refused naming the field. The count is a whole number: 0 counts as 1, more than 6 as 6,
// a negative one as none.
Result<GuidedWanderRequest> read_guided_wander_request(const Json& payload);

// The guided selection {"candidateCount", "items", "query", "warning"} for the request.
// The anchor and every candidate are enriched through `catalog`; an enrichment error is
// the answer's error.
Result<Json> compose_guided_wander_items_for_state(WanderCatalogReader& catalog, const store::AppStore& store,
                                                   const GuidedWanderRequest& request);

}  // namespace vantor::wander
