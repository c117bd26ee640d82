#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "store/work_item_records.h"

namespace vantor {

// A finished work item ("work-<ms>", status and effective status "done", no blockers or
// refs, the default schedule, created, updated and completed now). Nothing is stored:
// the caller fills the refs it knows and appends the record to the store's work items.
store::WorkItemRecord create_work_item(std::string type, std::string title, std::string summary, std::string description,
                                Json metadata, std::int64_t priority);

}  // namespace vantor
