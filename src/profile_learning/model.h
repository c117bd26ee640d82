#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profile_learning/posts.h"

namespace vantor::profile_learning {

// One detected pattern: a title formula, opening, call to action, topic tag or value word.
struct PatternStat {
  std::string name;
  std::uint64_t count = 0;  // matching posts, or occurrences for tags and value words
  double percent = 0.0;     // count relative to the number of posts, one decimal
  std::vector<std::string> examples;  // at most 3; empty for value words
};

// One sentence that reads like a stated opinion.
struct OpinionCandidate {
  std::string sentence;
  std::string source_post_id;
  std::string source_title;
  std::int64_t source_likes = 0;
  std::string match_type;  // "判断词", "转折" or "总结"
};

// One proposal for the account's long-term memory.
struct MemoryCandidateDraft {
  std::string kind;
  std::string text;
  std::vector<std::string> evidence_post_ids;
  double confidence = 0.0;
};

// Every deterministic result of one learning run. The run fills it in this order —
// counts, detectors, derived rules, quality warnings — and then only reads it.
struct DistillationModel {
  std::vector<PatternStat> title_patterns;
  std::vector<PatternStat> opening_patterns;
  std::vector<PatternStat> cta_patterns;
  std::vector<std::string> structure_rules;  // Markdown bullets, each "- ..."
  std::vector<std::string> style_rules;
  std::vector<std::string> media_rules;
  std::vector<std::string> guardrails;
  std::vector<std::string> opportunities;
  std::vector<PatternStat> topic_tags;
  std::vector<NormalizedPost> top_posts;
  std::vector<OpinionCandidate> opinion_candidates;
  std::vector<PatternStat> value_words;
  std::vector<MemoryCandidateDraft> memory_candidates;
  std::vector<std::string> quality_warnings;  // plain sentences, no "- "
  std::uint64_t post_count = 0;
  std::uint64_t content_complete_count = 0;
};

// A post is complete enough to learn from when title and text together hold at least
// 12 characters.
bool is_content_complete(const NormalizedPost& post);

// Step 1 of a run: `post_count` and `content_complete_count` from the loaded posts.
void count_posts(DistillationModel& model, const std::vector<NormalizedPost>& posts);

}  // namespace vantor::profile_learning
