#include "runtime/collab_runtime/task_status.h"

#include <algorithm>
#include <array>
#include <vector>
#include <utility>

namespace vantor::runtime::collab_runtime {

namespace {

struct TransitionRow {
  std::string_view from;
  std::vector<std::string_view> to;
};

// Waiting statuses cannot be completed or failed directly; "blocked" is reached only from
// "running"; "completed" and "cancelled" are final.
const std::array<TransitionRow, 11>& transition_table() {
  static const std::array<TransitionRow, 11> table{{
      {"todo", {"claimed", "running", "waiting_for_review", "cancelled"}},
      {"ready", {"claimed", "running", "waiting_for_review", "cancelled"}},
      {"queued", {"claimed", "running", "waiting_for_review", "cancelled"}},
      {"backlog", {"claimed", "running", "waiting_for_review", "cancelled"}},
      {"claimed", {"running", "waiting_for_review", "completed", "failed", "cancelled"}},
      {"running", {"blocked", "waiting_for_review", "completed", "failed", "cancelled"}},
      {"blocked", {"claimed", "running", "waiting_for_review", "failed", "cancelled"}},
      {"waiting_for_review", {"claimed", "running", "completed", "failed", "cancelled"}},
      {"failed", {"queued", "cancelled"}},
      {"completed", {}},
      {"cancelled", {}},
  }};
  return table;
}

}  // namespace

bool valid_task_transition(std::string_view current, std::string_view next) {
  if (current == next) return true;
  for (const TransitionRow& row : transition_table()) {
    if (row.from != current) continue;
    return std::find(row.to.begin(), row.to.end(), next) != row.to.end();
  }
  return false;
}

void apply_task_status(runtime_records::CollabTaskRecord& task, std::string status, std::int64_t now) {
  task.status = std::move(status);
  task.updated_at = now;
  if ((task.status == "running" || task.status == "blocked") && !task.started_at) task.started_at = now;
  if (task.status == "completed" || task.status == "cancelled" || task.status == "failed") task.completed_at = now;
}

std::string illegal_task_transition(std::string_view current, std::string_view next) {
  std::string text = "非法任务状态变更：";
  text.append(current).append(" -> ").append(next);
  return text;
}

}  // namespace vantor::runtime::collab_runtime
