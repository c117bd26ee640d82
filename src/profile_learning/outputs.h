#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "profile_learning/model.h"
#include "profile_learning/posts.h"

// The learning files of one run. `distillation_dir` is the account folder's
// "distillation" subfolder, `account_dir` the account folder. `profile` is the
// account's profile.json as the run read it (an empty object when unreadable);
// `distillation` is the model's distillation result, when there is one.
// `generated_at` is the run's time stamp text (epoch milliseconds in decimal).
//
// Every file is built whole in memory and replaces the old one by a temporary file
// and a rename, so a reader never sees half a file. Writers return nothing on success,
// else the error text.
namespace vantor::profile_learning::outputs {

// ---- JSON files ----------------------------------------------------------------

// "stats.json": counts and the five pattern lists.
Result<void> write_stats(const std::filesystem::path& distillation_dir, const DistillationModel& model,
                         std::int64_t schema_version, std::string_view generated_at);
// "evidence-pack.json": the profile, the first 80 posts, the opinion candidates and
// the ids of the top posts.
Result<void> write_evidence_pack(const std::filesystem::path& distillation_dir, const Json& profile,
                                 const std::vector<NormalizedPost>& posts, const DistillationModel& model,
                                 std::int64_t schema_version, std::string_view generated_at);
// "quality-report.json": completeness, the quality flags and the warnings.
Result<void> write_quality_report(const std::filesystem::path& distillation_dir,
                                  const DistillationModel& model, std::int64_t schema_version,
                                  std::string_view generated_at);
// "memory-candidates.json" in the account folder: every proposal as "pending".
Result<void> write_memory_candidates(const std::filesystem::path& account_dir, const Json& profile,
                                     const DistillationModel& model, std::int64_t schema_version,
                                     std::string_view generated_at);

// ---- Section renderers (shared by the profile document and the skill) ----------

// One "- name：N 次，占比 P%；示例：..." line per pattern, or "- <fallback>".
std::string render_pattern_list(const std::vector<PatternStat>& patterns, std::string_view fallback);
// Opinion lines of the first 5 candidates and the value-word line.
std::string render_cognitive_layer(const DistillationModel& model);
// The result's cognitive layer as labelled lines; empty when it has none.
std::string render_ai_cognitive_layer(const Json& distillation);
// The result's guardrails with their evidence, or the "none" line.
std::string render_ai_guardrails(const Json& distillation);
// The result's series opportunities, if-then rules and posting rhythm, or the "none" line.
std::string render_ai_opportunities(const Json& distillation);

// ---- Markdown documents --------------------------------------------------------

// "data-draft.md" in the distillation folder: a digest of the deterministic analysis.
Result<void> write_data_draft(const std::filesystem::path& distillation_dir, const Json& profile,
                              const DistillationModel& model, std::string_view generated_at);
// "CreatorProfile.md" in the account folder: the automatic block, rebuilt whole, then
// the user's "## 人工修订" section kept from the old file. An old file that exists but
// cannot be read (or is not UTF-8) is left unchanged and the write fails, so the
// user's section is never lost. Takes `lock_account_files` itself for the read and the
// write: call it without holding that lock.
Result<void> write_creator_profile_md(const std::filesystem::path& account_dir, const Json& profile,
                                      const DistillationModel& model, std::string_view generated_at,
                                      const std::optional<Json>& distillation);
// "writing-style-skill/SKILL.md" under the account folder (the folder is created).
Result<void> write_writing_style_skill(const std::filesystem::path& account_dir, const Json& profile,
                                       const DistillationModel& model, std::string_view generated_at,
                                       const std::optional<Json>& distillation);
// "learning-summary.md" in the account folder.
Result<void> write_learning_summary_md(const std::filesystem::path& account_dir, const Json& profile,
                                       const DistillationModel& model, std::string_view generated_at);
// "ai-distillation-task.md" in the distillation folder.
Result<void> write_ai_distillation_task(const std::filesystem::path& distillation_dir, const Json& profile,
                                        const DistillationModel& model, std::string_view generated_at);

}  // namespace vantor::profile_learning::outputs
