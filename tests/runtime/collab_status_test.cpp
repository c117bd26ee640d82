/*
 * Checks the two halves of the task status machine separately: which moves are legal, and what
 * applying a status writes to a task record. The second half does not consult the first, so a
 * caller has to check a move before applying it.
 */
#include "runtime/collab_runtime/task_status.h"

#include <gtest/gtest.h>

namespace vantor::runtime::collab_runtime {
namespace {

TEST(CollabTaskStatusMachine, AllowsOnlyTheTableMoves) {
  struct Case {
    std::string_view from, to;
    bool allowed;
  };
  for (const auto& [from, to, allowed] : {
           Case{"completed", "completed", true}, Case{"cancelled", "cancelled", true},
           Case{"completed", "failed", false},   Case{"cancelled", "queued", false},
           Case{"done", "done", true},           Case{"", "", true},
           Case{"done", "completed", false},     Case{"todo", "done", false},
           Case{"Todo", "claimed", false},       Case{"todo", "completed", false},
           Case{"ready", "failed", false},       Case{"todo", "claimed", true},
           Case{"backlog", "waiting_for_review", true}, Case{"claimed", "completed", true},
           Case{"running", "blocked", true},     Case{"claimed", "blocked", false},
           Case{"blocked", "completed", false},  Case{"blocked", "running", true},
           Case{"waiting_for_review", "completed", true}, Case{"failed", "queued", true},
           Case{"completed", "queued", false},   Case{"running", "todo", false},
           Case{"failed", "ready", false},
       }) {
    EXPECT_EQ(valid_task_transition(from, to), allowed) << from << " -> " << to;
  }
  // The hyphenated spelling is not a status, so no state may lead to it.
  for (std::string_view from : {"todo", "ready", "queued", "backlog", "claimed", "running", "blocked",
                                "waiting_for_review", "failed", "completed", "cancelled"}) {
    EXPECT_FALSE(valid_task_transition(from, "waiting-for-review")) << from;
  }
  EXPECT_EQ(illegal_task_transition("todo", "completed"), "非法任务状态变更：todo -> completed");
}

TEST(CollabTaskStatusMachine, StampsStartOnceAndCompletionEveryTime) {
  runtime_records::CollabTaskRecord task;
  apply_task_status(task, "claimed", 10);
  EXPECT_EQ(task.status, "claimed");
  EXPECT_EQ(task.updated_at, 10);
  EXPECT_FALSE(task.started_at || task.completed_at);

  // The table refuses claimed -> blocked, yet it is applied here. Blocked also counts as started,
  // so running at 30 keeps the 20.
  apply_task_status(task, "blocked", 20);
  apply_task_status(task, "running", 30);
  EXPECT_EQ(task.started_at, 20);

  apply_task_status(task, "failed", 40);
  apply_task_status(task, "failed", 50);
  EXPECT_EQ(task.completed_at, 50);
  // Queuing a failed task again clears neither time; only updated_at moves.
  apply_task_status(task, "queued", 60);
  EXPECT_EQ(task.completed_at, 50);
  EXPECT_EQ(task.started_at, 20);
  EXPECT_EQ(task.updated_at, 60);
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
