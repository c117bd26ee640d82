#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

// A member's own view of its work, kept under "memberTaskPlan" in the member's metadata:
// one entry per task given to it, the tasks holding one of its executor threads
// ("activeExecutors") and report notices by priority ("speechQueue", at most 20).
namespace vantor::runtime::collab_runtime {

// True for the statuses that hold one of the member's executor threads: "in_progress",
// "running", "working" and "blocked".
bool is_active_executor_status(std::string_view status);

// The member's executor threads: the agent card's "/capacity/maxExecutorThreads" when a
// positive integer, else 5.
std::int64_t member_executor_capacity(const runtime_records::CollabMemberRecord& member);

// Writes the task (and, when given, what the report says about it) into the member's
// plan. Damaged plan data is repaired, never refused; only the member's metadata changes.
// The caller picks the member of the task's session named by the task's "memberId".
void upsert_member_task_plan(runtime_records::CollabMemberRecord& member, const runtime_records::CollabTaskRecord& task,
                             const runtime_records::CollabProgressReportRecord* report = nullptr);

// Takes the task out of "tasks" and "activeExecutors" of the plan of the first member of
// `members` with that session and id; its speech queue entries stay. No such member:
// nothing changes.
void remove_member_task_from_plan(std::vector<runtime_records::CollabMemberRecord>& members, std::string_view session_id,
                                  std::string_view member_id, std::string_view task_id);

// Refuses to give a task of the member an active executor status when the member's other
// active tasks (all but `left_out_task_id`) already use its capacity (the agent card's
// "/capacity/maxExecutorThreads", else 5): "成员 <name> 的后台执行线程已满：<count>/<capacity>".
// Fails with "协作成员不存在或不属于该会话" when the member is not in the session (looked at
// only for an active executor status). Changes nothing.
Result<void> validate_member_executor_capacity(const store::AppStore& store, std::string_view session_id,
                                               std::string_view member_id, std::string_view status,
                                               std::optional<std::string_view> left_out_task_id);

}  // namespace vantor::runtime::collab_runtime
