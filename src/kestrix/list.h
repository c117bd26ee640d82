#pragma once

// "kestrix:task-list": the Kestrix job definitions as the scheduler holds them, each
// joined with its newest execution and selected payload fields. Reads only.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/kestrix_jobs.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix::task_control {

// The request: the owner scope the listed definitions must have (trimmed; a blank one
// filters nothing) and whether drafts waiting for confirmation are listed too.
struct KestrixTaskListRequest {
  std::optional<std::string> owner_scope;
  bool include_drafts = true;
};

// Reads that request once from the channel payload {ownerScope?, includeDrafts?} (null
// counts as absent, a null payload as an empty one); any other key, or a value of the
// wrong kind, is refused naming the field.
Result<KestrixTaskListRequest> read_kestrix_task_list_request(const Json& payload);

// Answers {"count", "items", "success": true} in stored order; "状态锁已损坏" when the
// lock is damaged.
Result<Json> handle_task_list(const AppState& state, const KestrixTaskListRequest& request);

// The 37-key list item of a definition. `latest_execution` is its newest execution (the
// greatest `updatedAt` text, the later stored one on a tie), or null for none.
Json task_list_item(const runtime_records::KestrixJobDefinitionRecord& definition,
                    const runtime_records::KestrixJobExecutionRecord* latest_execution);

}  // namespace vantor::kestrix::task_control
