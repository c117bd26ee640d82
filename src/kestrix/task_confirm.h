#pragma once

// The store change of deciding a Kestrix task draft: a confirmation turns it into an
// enabled scheduled or long-cycle task, a refusal discards it.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store_fwd.h"

namespace vantor::kestrix::task_control {

// The store change of a confirmation or refusal, on a store the caller holds
// exclusively; answers the outcome object.
Result<Json> decide_task_draft_in_store(store::AppStore& store, std::string_view draft_id, bool confirm);

}  // namespace vantor::kestrix::task_control
