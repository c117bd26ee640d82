#pragma once

#include "base/json.h"
#include "profile_learning/model.h"
#include "profile_learning/posts.h"

// The JSON forms of the learning records as the learning files write them.
namespace vantor::profile_learning::evidence {

// {"count","examples","name","percent"}.
Json pattern_json(const PatternStat& pattern);
// {"matchType","sentence","sourceLikes","sourcePostId","sourceTitle"}.
Json opinion_candidate_json(const OpinionCandidate& candidate);
// The evidence-pack form of a post: its text cut to 900 characters as
// "contentExcerpt", plus id, kind, mediaCount, publishedAt, stats, tags, title, url.
Json evidence_post_json(const NormalizedPost& post);

}  // namespace vantor::profile_learning::evidence
