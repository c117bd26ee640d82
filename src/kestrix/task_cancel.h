#pragma once

// The store change of cancelling a Kestrix task: a draft is dropped; a scheduled or
// long-cycle task is switched off at its source (or its source deleted), its newest
// execution cancelled and the definitions derived again.

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store_fwd.h"

namespace vantor::kestrix::task_control::task_cancel {

// Cancels the task whose job definition (or draft) has the id `id`, on a store the
// caller holds exclusively. Answers {cancelled, draft? | deleted?, jobDefinitionId,
// reason?}, or "任务定义不存在" with nothing changed.
Result<Json> cancel_task_in_store(store::AppStore& store, const std::string& id, const std::string& reason,
                                  bool delete_source_task);

}  // namespace vantor::kestrix::task_control::task_cancel
