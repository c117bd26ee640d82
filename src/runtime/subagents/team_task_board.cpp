#include "runtime/subagents/team_task_board.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::team_task_board {

Result<runtime::types::CollabTaskRecord> team_task_move(AppStore& store, std::string_view task_id,
                                                        std::string_view status) {
  // A fresh payload with exactly these two keys: a board move never patches anything else
  // of the task, whatever the caller sent along.
  const Json payload = {{"taskId", std::string(task_id)}, {"status", std::string(status)}};
  return collab_runtime::update_collab_task(store, payload);
}

}  // namespace vantor::runtime::subagents::team_task_board
