#pragma once

#include <string>
#include <vector>

#include "profile_learning/model.h"

// How far one run's learned profile can be trusted.
namespace vantor::profile_learning::quality {

// 0 to 3 warning sentences, in this order: fewer than 10 posts; fewer than half of the
// posts with complete text; fewer than 3 opinion candidates.
std::vector<std::string> quality_warnings(const DistillationModel& model);

// The ready test: at least 3 posts, at least one complete, and not all three warnings
// (reads `quality_warnings` of the model, so call it after they are stored).
bool ready_for_runtime(const DistillationModel& model);

// Share of posts with complete text, rounded to two decimals; 0 without posts.
double content_completeness(const DistillationModel& model);

}  // namespace vantor::profile_learning::quality
