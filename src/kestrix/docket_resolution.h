#pragma once

#include <string_view>
#include <vector>

#include "runtime_records/review.h"

namespace vantor::kestrix::task_control {

// Closes the review dockets still waiting on a task draft: every docket of source kind
// "kestrix_task_draft" whose sourceId is the draft id and whose status is "pending"
// takes the decision word ("approved" or "rejected") as its status, and all of them
// share one updatedAt and decidedAt of now. Other dockets are left alone. Saves and
// announces nothing: the caller's store change does.
void mark_review_dockets_for_draft(std::vector<runtime_records::ReviewDocketRecord>& dockets,
                                   std::string_view draft_id, std::string_view decision);

}  // namespace vantor::kestrix::task_control
