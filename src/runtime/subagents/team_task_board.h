#pragma once

#include <string_view>

#include "base/result.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

// The task board's one move: a team task dragged to another status column. The caller
// holds the store lock for writing; nothing here saves or emits.
namespace vantor::runtime::subagents::team_task_board {

// Moves task `task_id` to `status` through the team task status machine and answers the
// updated task. Only the id and the status reach the task; the machine's refusal
// ("非法任务状态变更：...") and the task lookup's errors come back unchanged.
Result<runtime_records::CollabTaskRecord> team_task_move(store::AppStore& store, std::string_view task_id,
                                                        std::string_view status);

}  // namespace vantor::runtime::subagents::team_task_board
