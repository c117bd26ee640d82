#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "profile_learning/model.h"

namespace vantor::profile_learning {

// Sets the six summary keys of the account's profile.json ("positioning", "audience",
// "contentPillars", "toneTags", "forbiddenTopics", "profileUpdatedAt") from the model's
// distillation where it holds them, else from the run's deterministic results; every
// other key stays. A root that is not an object is written back unchanged. A missing file
// starts from an empty object, but a file that exists and does not read or parse is left
// as it is and its error is returned: it holds the account import's data. Runs under the
// account folder lock and replaces the file by a rename.
Result<void> backfill_profile_json(const std::filesystem::path& account_dir, const DistillationModel& model,
                                   const std::optional<Json>& distillation, std::string_view generated_at);

}  // namespace vantor::profile_learning
