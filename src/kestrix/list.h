#pragma once

// "kestrix:task-list": the Kestrix job definitions as the scheduler holds them, each
// joined with its newest execution and selected payload fields. Reads only.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime/types/kestrix_jobs.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix::task_control {

// Payload {ownerScope?, includeDrafts?}: a blank or missing owner scope filters
// nothing; includeDrafts counts only as a JSON boolean (default true). Answers {"count",
// "items", "success": true} in stored order; "状态锁已损坏" when the lock is damaged.
Result<Json> handle_task_list(const AppState& state, const Json& payload);

// The 37-key list item of a definition. `latest_execution` is its newest execution (the
// greatest `updatedAt` text, the later stored one on a tie), or null for none.
Json task_list_item(const runtime::types::KestrixJobDefinitionRecord& definition,
                    const runtime::types::KestrixJobExecutionRecord* latest_execution);

}  // namespace vantor::kestrix::task_control
