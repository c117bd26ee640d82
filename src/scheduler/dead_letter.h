#pragma once

// The end of an execution that ran out of attempts.

#include <optional>
#include <string>

#include "runtime_records/kestrix_jobs.h"

namespace vantor::scheduler::dead_letter {

// Sets the status to "dead_lettered" directly (a final status; no transition check),
// stamps `completedAt`, `deadLetteredAt` and `updatedAt`, and records the reason as
// `lastError` when one is given.
void mark_dead_lettered(runtime_records::KestrixJobExecutionRecord& execution,
                        const std::optional<std::string>& reason, const std::string& now);

}  // namespace vantor::scheduler::dead_letter
