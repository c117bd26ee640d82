#pragma once

// Guided wander selection: items that fit a topic, a seed text or an anchor item. Terms
// are extracted from the request, every eligible candidate is scored against them, and
// the wanted number is drawn at random with the scores as weights. Items of the recent
// runs are never offered.

#include <cstddef>
#include <cstdint>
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

// The guided selection {"candidateCount", "items", "query", "warning"} for the request
// payload ("anchorItem", "topic", "seedText", "targetCount"). The anchor and every
// candidate are enriched through `catalog`; an enrichment error is the answer's error.
Result<Json> compose_guided_wander_items_for_state(WanderCatalogReader& catalog, const AppStore& store,
                                                   const Json& payload);

}  // namespace vantor::wander
