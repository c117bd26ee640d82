#pragma once

// The user's decision on one learning candidate of a Kestrix project; an accepted
// candidate also becomes a long-term memory.

#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// One store write: finds the project (exact id; "Kestrix project not found") and its
// first candidate object whose "id" text, trimmed, equals `candidate_id` ("learning
// candidate not found"); sets the candidate's "status" and "updatedAt"; for "accepted"
// appends a "kestrix_learning" memory with the candidate's statement; stamps the
// project. Answers {"candidate", "project", "success"}. A failure changes nothing.
Result<Json> update_kestrix_learning_candidate_in_store(AppState& state, std::string_view project_id,
                                                        std::string_view candidate_id, std::string_view status);

// The channel side of "kestrix:learning-candidate-update": "projectId" ("projectId is
// required"), "candidateId" ("candidateId is required") and "status" (trimmed, default
// "accepted"; exactly "pending", "accepted" or "rejected", else "status must be
// accepted, rejected, or pending"), then the store step.
Result<Json> update_kestrix_learning_candidate(AppState& state, const Json& payload);

}  // namespace vantor::commands::kestrix
