#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

// Ranking the members of a team session as candidates for a task. Reads the store only.
namespace vantor::runtime::collab_runtime {

// The distinct match terms of the texts, in order: each text is cut at white space, at
// ( ) , - . / : ; _ | and at the full-width （ ） ， ： ； and 。; what lies between
// is trimmed and ASCII-lowered, and kept when it has at least two characters.
std::vector<std::string> normalized_match_terms(const std::vector<std::string>& texts);

// How many of the terms occur (equal or as a substring) in at least one non-blank string
// of the array, each string trimmed and ASCII-lowered. Anything but an array, or no
// terms, gives 0.
std::size_t match_array_terms(const Json* value, const std::vector<std::string>& terms);

// The members of session "sessionId" scored against the task the payload describes
// ("roleId", "taskType", "title", "objective", "description", "requiredCapabilities",
// "requiredToolFamilies", "preferredTasks"), best first, cut to a positive "limit" (5):
// {"sessionId", "query": {...the terms...}, "candidates": [{"memberId", "displayName",
// "roleId", "status", "score", "reasons", "activeExecutorCount", "maxExecutorThreads",
// "agentCard"}]}. Fails with "缺少 sessionId" or "协作会话不存在".
Result<Json> match_collab_members_for_task(const AppStore& store, const Json& payload);

}  // namespace vantor::runtime::collab_runtime
