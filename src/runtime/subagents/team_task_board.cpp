#include "runtime/subagents/team_task_board.h"

#include <string>

#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::team_task_board {

Result<runtime_records::CollabTaskRecord> team_task_move(store::AppStore& store, std::string_view task_id,
                                                        std::string_view status) {
  // A request with exactly these two fields: a board move never patches anything else of
  // the task, whatever the caller sent along.
  collab_runtime::CollabTaskUpdateRequest move;
  move.task_id = std::string(task_id);
  move.status = std::string(status);
  return collab_runtime::update_collab_task(store, move);
}

}  // namespace vantor::runtime::subagents::team_task_board
