#pragma once

// The user's decision on one learning candidate of a Kestrix project; an accepted
// candidate also becomes a long-term memory.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

// What the channel read from an update's payload.
struct LearningCandidateUpdate {
  std::string project_id;
  std::string candidate_id;
  std::string status;
};

// The store step's answer and, for an accepted candidate, the candidate as updated: the
// memory still to be added for it.
struct LearningCandidateDecision {
  Json answer;
  std::optional<Json> accepted;
};

// The request of "kestrix:learning-candidate-update", read once: "projectId" ("projectId
// is required"), "candidateId" ("candidateId is required") and "status" (trimmed,
// default "accepted"; exactly "pending", "accepted" or "rejected", else "status must be
// accepted, rejected, or pending"). Any other key, or a value that is not a text, is
// refused naming the field.
Result<LearningCandidateUpdate> read_kestrix_learning_candidate_update(const Json& payload);

// One store write, not saved here: finds the project (exact id; "Kestrix project not
// found") and its first candidate object whose "id" text, trimmed, equals the candidate
// id ("learning candidate not found"); sets the candidate's "status" and "updatedAt" and
// stamps the project. Answers {"candidate", "project", "success"}. A failure changes
// nothing.
Result<LearningCandidateDecision> decide_kestrix_learning_candidate_in_store(AppState& state,
                                                                             const LearningCandidateUpdate& update);

// Adds the "kestrix_learning" memory of an accepted candidate the way every memory is
// added: to the store, its history and the workspace's memory files, durable before
// this answers. A failure leaves no memory behind.
Result<void> add_accepted_learning_memory(AppState& state, const LearningCandidateUpdate& update,
                                          const Json& candidate);

}  // namespace vantor::kestrix
