#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "profile_learning/model.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::profile_learning {

// What a successful learning run reports to the account import.
struct ProfileRefreshReport {
  std::string generated_at;  // epoch milliseconds as decimal text, taken at the start
  std::uint64_t post_count = 0;
  bool ready_for_runtime = false;
};

// The system prompt of the style distillation request.
extern const char* const kDistillationSystemPrompt;

// Rebuilds every learning file of one of the user's own accounts from its stored posts
// (at most 240), asks the chat model for a style distillation when at least 10 posts
// are loaded and at least 30% of them are complete (reusing distillation/ai-result.json
// while the post count is unchanged), projects new posts into the knowledge base and
// refreshes the summary keys of profile.json. Fails with the error text of the first
// learning file that cannot be written; the distillation, the projection and the
// profile.json refresh never fail the run. Runs of one account wait for each other.
// Blocks for the model call (120 s limit plus the transport's retries).
Result<ProfileRefreshReport> refresh_own_account_profile(const std::filesystem::path& account_dir,
                                                         std::int64_t schema_version, AppState& state);

// The distillation for this run's model: the stored answer when ai-result.json was made
// for the same post count, else a fresh model answer (stored in ai-result.json), else
// nothing. Reads the evidence pack, stats and data draft already written in
// `distillation_dir`. Never fails.
std::optional<Json> settle_distillation(AppState& state, const std::filesystem::path& distillation_dir,
                                        const DistillationModel& model);

}  // namespace vantor::profile_learning
