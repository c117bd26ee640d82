#pragma once

// "kestrix:task-stats": counts of the Kestrix job definitions and executions and the
// first twelve unarchived executions in stored order. Reads only.

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix::task_control {

// Answers {"definitions": {active, drafts, total}, "executions": {failed, recent,
// running, total}, "success": true}; "状态锁已损坏" when the lock is damaged.
Result<Json> handle_task_stats(const AppState& state);

}  // namespace vantor::kestrix::task_control
