/*
 * Builds four JSON documents in memory from a filled model and hands each one whole to
 * `write_json_replacing`, whose result goes back to the caller unchanged. The writers share no
 * state, only read their arguments and never read each other's files, so their order does not
 * matter once the model is complete. Patterns, posts and opinions are converted by the `evidence`
 * helpers and the readiness figures come from `quality`, while the key names and fixed values are
 * set here.
 */
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "profile_learning/account_files.h"
#include "profile_learning/evidence.h"
#include "profile_learning/outputs.h"
#include "profile_learning/quality.h"

namespace vantor::profile_learning::outputs {

namespace json_files {

constexpr std::size_t kEvidencePosts = 80;

// Starts from an explicit array, so a model without patterns gives `[]`; a default `Json` would
// stay null.
Json pattern_array(const std::vector<PatternStat>& patterns) {
  Json array = Json::array();
  for (const PatternStat& pattern : patterns) array.push_back(evidence::pattern_json(pattern));
  return array;
}

// The profile's `id` trimmed when it is a text that is not blank; else "".
std::string account_id(const Json& profile) {
  if (!profile.is_object()) return {};
  const auto found = profile.find("id");
  // The type test has to come before `get_ref`, which throws on a value that is not a string. A
  // numeric id such as 42 therefore gives "" and does not end the write.
  if (found == profile.end() || !found->is_string()) return {};
  return std::string(trim_text(found->get_ref<const std::string&>()));
}

}  // namespace json_files

using namespace json_files;

Result<void> write_stats(const std::filesystem::path& distillation_dir, const DistillationModel& model,
                         std::int64_t schema_version, std::string_view generated_at) {
  // Each inner pair starts with a string, which is what makes the list an object. A single entry
  // of another shape would turn the whole value into an array.
  const Json stats = {
      {"schemaVersion", schema_version},
      {"generatedAt", std::string(generated_at)},
      {"postCount", model.post_count},
      {"contentCompleteCount", model.content_complete_count},
      {"titlePatterns", pattern_array(model.title_patterns)},
      {"openingPatterns", pattern_array(model.opening_patterns)},
      {"ctaPatterns", pattern_array(model.cta_patterns)},
      {"topicTags", pattern_array(model.topic_tags)},
      {"valueWords", pattern_array(model.value_words)},
  };
  return write_json_replacing(distillation_dir / "stats.json", stats);
}

Result<void> write_evidence_pack(const std::filesystem::path& distillation_dir, const Json& profile,
                                 const std::vector<NormalizedPost>& posts, const DistillationModel& model,
                                 std::int64_t schema_version, std::string_view generated_at) {
  Json post_objects = Json::array();
  // Both bounds are tested before indexing: 30 posts give 30 objects, 200 give those at indexes 0
  // to 79. The cut follows list order, so an id in `topPosts` can name a post that is not in
  // `posts`.
  for (std::size_t i = 0; i < posts.size() && i < kEvidencePosts; ++i) {
    post_objects.push_back(evidence::evidence_post_json(posts[i]));
  }
  Json candidates = Json::array();
  for (const OpinionCandidate& candidate : model.opinion_candidates) {
    candidates.push_back(evidence::opinion_candidate_json(candidate));
  }
  Json top_ids = Json::array();
  for (const NormalizedPost& post : model.top_posts) top_ids.push_back(post.id);
  const Json pack = {
      {"schemaVersion", schema_version},
      {"sourceType", "own_account"},
      {"generatedAt", std::string(generated_at)},
      {"profile", profile},
      {"posts", std::move(post_objects)},
      {"opinionCandidates", std::move(candidates)},
      {"topPosts", std::move(top_ids)},
  };
  return write_json_replacing(distillation_dir / "evidence-pack.json", pack);
}

Result<void> write_quality_report(const std::filesystem::path& distillation_dir,
                                  const DistillationModel& model, std::int64_t schema_version,
                                  std::string_view generated_at) {
  // `sampleSize` is the full post count, so it can be 200 while the evidence pack holds 80. The
  // `has...` flags test the lists themselves, so the patterns, rules and candidates must be in the
  // model before this call.
  const Json report = {
      {"schemaVersion", schema_version},
      {"sourceType", "own_account"},
      {"generatedAt", std::string(generated_at)},
      {"sampleSize", model.post_count},
      {"contentCompleteness", quality::content_completeness(model)},
      {"hasTitlePatterns", !model.title_patterns.empty()},
      {"hasStyleRules", !model.style_rules.empty()},
      {"hasGuardrails", !model.guardrails.empty()},
      {"hasOpinionCandidates", !model.opinion_candidates.empty()},
      {"readyForRuntime", quality::ready_for_runtime(model)},
      {"warnings", Json(model.quality_warnings)},
  };
  return write_json_replacing(distillation_dir / "quality-report.json", report);
}

Result<void> write_memory_candidates(const std::filesystem::path& account_dir, const Json& profile,
                                     const DistillationModel& model, std::int64_t schema_version,
                                     std::string_view generated_at) {
  const std::string id = account_id(profile);
  Json candidates = Json::array();
  for (const MemoryCandidateDraft& draft : model.memory_candidates) {
    // The previous file is not read: the new list replaces it and every entry starts as `pending`.
    // Without a usable profile id the entries are still written, with an empty `accountId`.
    candidates.push_back(Json{
        {"accountId", id},
        {"confidence", draft.confidence},
        {"createdAt", std::string(generated_at)},
        {"evidencePostIds", Json(draft.evidence_post_ids)},
        {"kind", draft.kind},
        {"scope", "space"},
        {"source", "profile_learning"},
        {"status", "pending"},
        {"text", draft.text},
    });
  }
  const Json file = {
      {"schemaVersion", schema_version},
      {"updatedAt", std::string(generated_at)},
      {"candidates", std::move(candidates)},
  };
  return write_json_replacing(account_dir / "memory-candidates.json", file);
}

}  // namespace vantor::profile_learning::outputs
