/*
 * Converts learning records to JSON objects with camelCase keys. Each function builds a new value
 * from its argument alone, and the post form shortens the text and leaves its stats to to_json.
 */
#include "profile_learning/evidence.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::profile_learning::evidence {

namespace evidence_limits {
// Counted in characters, so a cut does not split a Chinese character.
constexpr std::size_t kExcerptChars = 900;
}  // namespace evidence_limits

Json pattern_json(const PatternStat& pattern) {
  return Json{{"name", pattern.name},
              {"count", pattern.count},
              {"percent", pattern.percent},
              {"examples", pattern.examples}};
}

// The source fields tie a sentence to its post by id, so it can be traced back.
Json opinion_candidate_json(const OpinionCandidate& candidate) {
  return Json{{"sentence", candidate.sentence},
              {"sourcePostId", candidate.source_post_id},
              {"sourceTitle", candidate.source_title},
              {"sourceLikes", candidate.source_likes},
              {"matchType", candidate.match_type}};
}

Json evidence_post_json(const NormalizedPost& post) {
  return Json{{"id", post.id},
              {"title", post.title},
              {"contentExcerpt", truncate_chars(post.content, evidence_limits::kExcerptChars)},
              {"url", post.url},
              {"publishedAt", post.published_at},
              {"kind", post.kind},
              {"tags", post.tags},
              {"mediaCount", post.media_count},
              {"stats", to_json(post.stats)}};
}

}  // namespace vantor::profile_learning::evidence
