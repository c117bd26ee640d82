#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime_records/collab.h"

// The status machine of a team task: which status may follow which, and the writer of a
// status with its start and completion stamps.
namespace vantor::runtime::collab_runtime {

// True when a task in `current` may be given `next`: always for the same text (any text,
// also one outside the vocabulary), else only the moves of the task lifecycle table
// ("completed" and "cancelled" lead nowhere; only "failed" leads to "queued"; nothing
// leads to "todo", "ready" or "backlog").
bool valid_task_transition(std::string_view current, std::string_view next);

// Writes `status` and `now` as "updatedAt"; "running" and "blocked" stamp "startedAt"
// once, "completed", "failed" and "cancelled" stamp "completedAt" every time. Does not
// ask valid_task_transition.
void apply_task_status(runtime_records::CollabTaskRecord& task, std::string status, std::int64_t now);

// The error text of a refused move: "非法任务状态变更：<current> -> <next>".
std::string illegal_task_transition(std::string_view current, std::string_view next);

}  // namespace vantor::runtime::collab_runtime
