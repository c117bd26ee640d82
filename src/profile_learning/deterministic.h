#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "profile_learning/model.h"
#include "profile_learning/posts.h"

// The deterministic half of profile learning: detectors that count how the account
// writes, and the guidance lines derived from their results. Every function is a pure
// function of its inputs; none reads a file or fails.
namespace vantor::profile_learning::deterministic {

// count ÷ post_count as a percentage with one decimal (halves away from zero);
// 0 when there are no posts. Counts of occurrences may exceed 100.
double pattern_percent(std::uint64_t count, std::uint64_t post_count);

// A number for guidance text: the shortest decimal that reads back as the same
// double, in plain notation, without a fraction when whole (50, 33.3, 0.35).
std::string plain_number(double value);

// ---- Detectors (run in this order, on the loaded post list) ---------------------

// Title formulas ("数字型", "疑问型", ...): posts whose title holds a keyword.
std::vector<PatternStat> detect_title_patterns(const std::vector<NormalizedPost>& posts);
// Openings: keywords within the first 80 characters of the post text.
std::vector<PatternStat> detect_opening_patterns(const std::vector<NormalizedPost>& posts);
// Calls to action: keywords anywhere in the post text.
std::vector<PatternStat> detect_cta_patterns(const std::vector<NormalizedPost>& posts);
// Topic tags without their leading "#", counted per occurrence; at most 12.
std::vector<PatternStat> detect_topic_tags(const std::vector<NormalizedPost>& posts);
// Copies of the posts by engagement (likes + 2×collects + 3×comments + 4×shares),
// then likes, then list order; at most `limit`.
std::vector<NormalizedPost> top_posts(const std::vector<NormalizedPost>& posts, std::size_t limit);
// Sentences that read like a stated opinion, in post and sentence order; at most 40.
std::vector<OpinionCandidate> extract_opinion_candidates(const std::vector<NormalizedPost>& posts);
// Recurring 2-6 character Chinese words (stop words left out); at most 15.
std::vector<PatternStat> extract_value_words(const std::vector<NormalizedPost>& posts);

// ---- Derived rules (run after every detector, in this order) -------------------
// Each reads the detector results and earlier rules from `profile`, the run's record.

// Length line and, when lists are common, the list line (0 to 2 lines).
std::vector<std::string> derive_structure_rules(const std::vector<NormalizedPost>& posts);
// Title, opening, topic and CTA guidance (0 to 4 lines).
std::vector<std::string> derive_style_rules(const std::vector<NormalizedPost>& posts,
                                            const DistillationModel& profile);
// Media and video guidance (0 to 2 lines).
std::vector<std::string> derive_media_rules(const std::vector<NormalizedPost>& posts);
// Two fixed guardrails plus the CTA and opinion ones that apply (2 to 4 lines).
std::vector<std::string> derive_guardrails(const std::vector<NormalizedPost>& posts,
                                           const DistillationModel& profile);
// Topic opportunities (1 or 2 lines).
std::vector<std::string> derive_opportunities(const DistillationModel& profile);
// Long-term memory proposals from the first 4 style rules and first 3 guardrails,
// each citing the non-empty ids among the first 5 top posts.
std::vector<MemoryCandidateDraft> derive_memory_candidates(const DistillationModel& profile);

}  // namespace vantor::profile_learning::deterministic
