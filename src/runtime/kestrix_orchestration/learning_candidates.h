// src/runtime/kestrix_orchestration/learning_candidates.h
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::runtime::kestrix_orchestration {

// The learning candidates of one Kestrix run, drawn from its orchestration outputs in
// run order. Only the reviewer's outputs count (a "roleId" of "reviewer" or
// "review_agent" once trimmed): each item of an output's "learningCandidates" array
// becomes a candidate, and a non-empty "issues" array adds one candidate after them
// that carries the whole array as evidence. Every candidate holds exactly "confidence",
// "createdAt", "evidence", "id", "proposedBy", "scope", "statement" and "status"
// ("pending"); item values are copied as given, unchecked. Each candidate gets its own
// "kestrix-learning-<ms>" id, distinct from every other id this process makes. Never
// fails; the list may be empty.
std::vector<Json> learning_candidates_from_outputs(const std::vector<Json>& outputs, std::string_view task_id);

}  // namespace vantor::runtime::kestrix_orchestration
