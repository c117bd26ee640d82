#include "workspace/loaders/work_items.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "workspace/loaders/readers.h"

namespace vantor {

namespace fs = std::filesystem;
using workspace_loaders::first_present;
using Keys = std::vector<std::string_view>;

namespace {

std::optional<std::string> text_at(const Json& object, const Keys& keys) {
  const Json& value = first_present(object, keys);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> flag_at(const Json& object, const Keys& keys) {
  const Json& value = first_present(object, keys);
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

// A whole JSON number within the signed 64-bit range.
std::optional<std::int64_t> integer_of(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_at(const Json& object, const Keys& keys) {
  return integer_of(first_present(object, keys));
}

std::vector<std::string> texts_at(const Json& object, const Keys& keys) {
  std::vector<std::string> texts;
  const Json& list = first_present(object, keys);
  if (!list.is_array()) return texts;
  for (const Json& item : list) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::optional<std::vector<std::int64_t>> integers_at(const Json& object, const Keys& keys) {
  const Json& list = first_present(object, keys);
  if (!list.is_array()) return std::nullopt;
  std::vector<std::int64_t> numbers;
  for (const Json& item : list) {
    if (auto number = integer_of(item)) numbers.push_back(*number);
  }
  return numbers;
}

WorkItemRecord work_item_from(const Json& file, std::string file_name) {
  WorkItemRecord item;
  item.id = text_at(file, {"id"}).value_or(std::move(file_name));
  item.title = text_at(file, {"title"}).value_or("未命名工作项");
  item.description = text_at(file, {"description"});
  item.summary = text_at(file, {"summary"});
  const auto status = text_at(file, {"status"});
  item.status = status.value_or("pending");
  item.effective_status = text_at(file, {"effectiveStatus", "effective_status"}).value_or(item.status);
  item.priority = integer_at(file, {"priority"}).value_or(0);
  item.type = text_at(file, {"type"}).value_or("task");
  item.blocked_by = texts_at(file, {"dependsOn", "blockedBy"});
  const Json& refs = first_present(file, {"refs"});
  item.refs.project_ids = texts_at(refs, {"projectIds"});
  item.refs.session_ids = texts_at(refs, {"sessionIds"});
  item.refs.task_ids = texts_at(refs, {"taskIds"});
  if (file.is_object() && file.contains("metadata")) item.metadata = file.at("metadata");
  const Json& schedule = first_present(file, {"schedule"});
  item.schedule.mode = text_at(schedule, {"mode"}).value_or("none");
  item.schedule.interval_minutes = integer_at(schedule, {"intervalMinutes", "interval_minutes"});
  item.schedule.time = text_at(schedule, {"time"});
  item.schedule.weekdays = integers_at(schedule, {"weekdays"});
  item.schedule.run_at = text_at(schedule, {"runAt", "run_at"});
  item.schedule.next_run_at = text_at(schedule, {"nextRunAt", "next_run_at"});
  item.schedule.completed_rounds = integer_at(schedule, {"completedRounds", "completed_rounds"});
  item.schedule.total_rounds = integer_at(schedule, {"totalRounds", "total_rounds"});
  item.created_at = text_at(file, {"createdAt", "created_at"}).value_or("0");
  item.updated_at = text_at(file, {"updatedAt", "updated_at"}).value_or("0");
  item.completed_at = text_at(file, {"completedAt", "completed_at"});
  return item;
}

// The fields every task kind shares.
template <class Task>
void read_common_task_fields(Task& task, const Json& value) {
  task.project_id = text_at(value, {"projectId", "project_id"});
  task.created_at = text_at(value, {"createdAt", "created_at"}).value_or("0");
  task.updated_at = text_at(value, {"updatedAt", "updated_at"}).value_or("0");
  task.last_run_at = text_at(value, {"lastRunAt", "last_run_at"});
  task.last_result = text_at(value, {"lastResult", "last_result"});
  task.last_error = text_at(value, {"lastError", "last_error"});
  task.next_run_at = text_at(value, {"nextRunAt", "next_run_at"});
}

std::optional<runtime::types::KestrixScheduledTaskRecord> scheduled_task_from(const Json& value) {
  auto id = text_at(value, {"id"});
  if (!id) return std::nullopt;
  runtime::types::KestrixScheduledTaskRecord task;
  task.id = std::move(*id);
  task.name = text_at(value, {"name"}).value_or("未命名任务");
  task.enabled = flag_at(value, {"enabled"}).value_or(true);
  task.mode = text_at(value, {"mode"}).value_or("interval");
  task.prompt = text_at(value, {"prompt"}).value_or("");
  task.interval_minutes = integer_at(value, {"intervalMinutes", "interval_minutes"});
  task.time = text_at(value, {"time"});
  task.weekdays = integers_at(value, {"weekdays"});
  task.run_at = text_at(value, {"runAt", "run_at"});
  read_common_task_fields(task, value);
  return task;
}

std::optional<runtime::types::KestrixLongCycleTaskRecord> long_cycle_task_from(const Json& value) {
  auto id = text_at(value, {"id"});
  if (!id) return std::nullopt;
  runtime::types::KestrixLongCycleTaskRecord task;
  task.id = std::move(*id);
  task.name = text_at(value, {"name"}).value_or("未命名长周期任务");
  task.enabled = flag_at(value, {"enabled"}).value_or(true);
  task.status = text_at(value, {"status"}).value_or("paused");
  task.objective = text_at(value, {"objective"}).value_or("");
  task.step_prompt = text_at(value, {"stepPrompt", "step_prompt"}).value_or("");
  task.interval_minutes = integer_at(value, {"intervalMinutes", "interval_minutes"}).value_or(1440);
  task.total_rounds = integer_at(value, {"totalRounds", "total_rounds"}).value_or(1);
  task.completed_rounds = integer_at(value, {"completedRounds", "completed_rounds"}).value_or(0);
  read_common_task_fields(task, value);
  return task;
}

template <class Task, class Read>
std::vector<Task> tasks_at(const Json& file, const Keys& keys, Read read) {
  std::vector<Task> tasks;
  const Json& members = first_present(file, keys);
  if (!members.is_object()) return tasks;
  // The member names are not used: each task carries its own id.
  for (const auto& member : members.items()) {
    if (auto task = read(member.value())) tasks.push_back(std::move(*task));
  }
  return tasks;
}

}  // namespace

std::vector<WorkItemRecord> load_work_items_from_fs(const fs::path& kestrix_folder) {
  std::vector<WorkItemRecord> items;
  for (const auto& file : workspace_loaders::json_files(kestrix_folder / "work-items")) {
    auto document = workspace_loaders::read_json_file(file);
    if (!document) continue;
    items.push_back(work_item_from(*document, utf8_lossy(file.filename().string())));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return items;
}

runtime::types::KestrixStateRecord load_kestrix_state_from_fs(const fs::path& kestrix_folder) {
  runtime::types::KestrixStateRecord state;
  auto file = workspace_loaders::read_json_file(kestrix_folder / "background-runner.json");
  if (!file || !file->is_object()) return state;
  const Json& runner = *file;
  if (auto enabled = flag_at(runner, {"enabled"})) state.enabled = *enabled;
  if (auto minutes = integer_at(runner, {"intervalMinutes", "interval_minutes"})) state.interval_minutes = *minutes;
  if (auto keep = flag_at(runner, {"keepAliveWhenNoWindow", "keep_alive_when_no_window"})) {
    state.keep_alive_when_no_window = *keep;
  }
  if (auto limit = integer_at(runner, {"maxProjectsPerTick", "max_projects_per_tick"})) {
    state.max_projects_per_tick = *limit;
  }
  if (auto limit = integer_at(runner, {"maxAutomationPerTick", "max_automation_per_tick"})) {
    state.max_automation_per_tick = *limit;
  }
  if (runner.contains("heartbeat")) state.heartbeat = runner.at("heartbeat");
  state.last_tick_at = text_at(runner, {"lastTickAt", "last_tick_at"});
  state.next_tick_at = text_at(runner, {"nextTickAt", "next_tick_at"});
  state.scheduled_tasks = tasks_at<runtime::types::KestrixScheduledTaskRecord>(
      runner, {"scheduledTasks", "scheduled_tasks"}, scheduled_task_from);
  state.long_cycle_tasks = tasks_at<runtime::types::KestrixLongCycleTaskRecord>(
      runner, {"longCycleTasks", "long_cycle_tasks"}, long_cycle_task_from);
  return state;
}

}  // namespace vantor
