/*
 * Turns the JSON files of a Kestrix folder into records: a list of work items from a folder of
 * files, and a runner state from a single file. Both loaders hand a parsed document to builders
 * that pick fields by key, so a missing field becomes a fixed fallback or an absent optional. The
 * runner's two task maps go through tasks_at, which calls a builder per member and keeps the tasks
 * that have an id. No state is kept between calls.
 */
#include "workspace/loaders/work_items.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace::loaders {

namespace fs = std::filesystem;
using workspace::loaders::first_present;
using workspace::loaders::first_present_flag;
using workspace::loaders::first_present_integer;
using workspace::loaders::first_present_text;
using workspace::loaders::first_present_texts;
using Keys = std::vector<std::string_view>;

namespace {

// Keeps "no list" apart from "empty list": a missing key or a value that is no array gives
// nothing, while [] gives an empty vector. Members that are not whole numbers are left out one by
// one, so [1, "x", 3] becomes 1 and 3.
std::optional<std::vector<std::int64_t>> integers_at(const Json& object, const Keys& keys) {
  const Json& list = first_present(object, keys);
  if (!list.is_array()) return std::nullopt;
  std::vector<std::int64_t> numbers;
  for (const Json& item : list) {
    if (auto number = workspace::loaders::whole_number(item)) numbers.push_back(*number);
  }
  return numbers;
}

// Builds an item from whatever the document holds; no field is required. Without an id the item is
// named after its file, extension included, for example "plan.json".
store::WorkItemRecord work_item_from(const Json& file, std::string file_name) {
  store::WorkItemRecord item;
  item.id = first_present_text(file, {"id"}).value_or(std::move(file_name));
  item.title = first_present_text(file, {"title"}).value_or("未命名工作项");
  item.description = first_present_text(file, {"description"});
  item.summary = first_present_text(file, {"summary"});
  const auto status = first_present_text(file, {"status"});
  item.status = status.value_or("pending");
  // Read after status because it falls back to it: {"status": "done"} gives "done" for both, and a
  // file with neither key gives "pending" for both.
  item.effective_status = first_present_text(file, {"effectiveStatus", "effective_status"}).value_or(item.status);
  item.priority = first_present_integer(file, {"priority"}).value_or(0);
  item.type = first_present_text(file, {"type"}).value_or("task");
  item.blocked_by = first_present_texts(file, {"dependsOn", "blockedBy"});
  const Json& refs = first_present(file, {"refs"});
  item.refs.project_ids = first_present_texts(refs, {"projectIds"});
  item.refs.session_ids = first_present_texts(refs, {"sessionIds"});
  item.refs.task_ids = first_present_texts(refs, {"taskIds"});
  // The loader does not check that the document is an object, and at() throws on other types or a
  // missing key. The value is taken whatever its JSON type.
  if (file.is_object() && file.contains("metadata")) item.metadata = file.at("metadata");
  const Json& schedule = first_present(file, {"schedule"});
  item.schedule.mode = first_present_text(schedule, {"mode"}).value_or("none");
  item.schedule.interval_minutes = first_present_integer(schedule, {"intervalMinutes", "interval_minutes"});
  item.schedule.time = first_present_text(schedule, {"time"});
  item.schedule.weekdays = integers_at(schedule, {"weekdays"});
  item.schedule.run_at = first_present_text(schedule, {"runAt", "run_at"});
  item.schedule.next_run_at = first_present_text(schedule, {"nextRunAt", "next_run_at"});
  item.schedule.completed_rounds = first_present_integer(schedule, {"completedRounds", "completed_rounds"});
  item.schedule.total_rounds = first_present_integer(schedule, {"totalRounds", "total_rounds"});
  item.created_at = first_present_text(file, {"createdAt", "created_at"}).value_or("0");
  // The text "0" sorts below timestamps that begin with a higher digit, so items without updatedAt
  // end up last in the sorted list.
  item.updated_at = first_present_text(file, {"updatedAt", "updated_at"}).value_or("0");
  item.completed_at = first_present_text(file, {"completedAt", "completed_at"});
  return item;
}

// The fields every task kind shares.
template <class Task>
void read_common_task_fields(Task& task, const Json& value) {
  // Works for a record type that has these seven members, so renaming one of them in one task
  // record means renaming it in the other too.
  task.project_id = first_present_text(value, {"projectId", "project_id"});
  task.created_at = first_present_text(value, {"createdAt", "created_at"}).value_or("0");
  task.updated_at = first_present_text(value, {"updatedAt", "updated_at"}).value_or("0");
  task.last_run_at = first_present_text(value, {"lastRunAt", "last_run_at"});
  task.last_result = first_present_text(value, {"lastResult", "last_result"});
  task.last_error = first_present_text(value, {"lastError", "last_error"});
  task.next_run_at = first_present_text(value, {"nextRunAt", "next_run_at"});
}

// Only the id is required; without one, tasks_at drops the entry. A task without "enabled" counts
// as enabled, and one without "mode" is an "interval" task whose interval may still be absent.
std::optional<runtime_records::KestrixScheduledTaskRecord> scheduled_task_from(const Json& value) {
  auto id = first_present_text(value, {"id"});
  if (!id) return std::nullopt;
  runtime_records::KestrixScheduledTaskRecord task;
  task.id = std::move(*id);
  task.name = first_present_text(value, {"name"}).value_or("未命名任务");
  task.enabled = first_present_flag(value, {"enabled"}).value_or(true);
  task.mode = first_present_text(value, {"mode"}).value_or("interval");
  task.prompt = first_present_text(value, {"prompt"}).value_or("");
  task.interval_minutes = first_present_integer(value, {"intervalMinutes", "interval_minutes"});
  task.time = first_present_text(value, {"time"});
  task.weekdays = integers_at(value, {"weekdays"});
  task.run_at = first_present_text(value, {"runAt", "run_at"});
  read_common_task_fields(task, value);
  return task;
}

// Unlike a scheduled task, this one always gets an interval and round counts: 1440 minutes (24
// hours), 1 round in total, 0 completed. enabled and status are read independently, so an entry
// with only an id is enabled and "paused".
std::optional<runtime_records::KestrixLongCycleTaskRecord> long_cycle_task_from(const Json& value) {
  auto id = first_present_text(value, {"id"});
  if (!id) return std::nullopt;
  runtime_records::KestrixLongCycleTaskRecord task;
  task.id = std::move(*id);
  task.name = first_present_text(value, {"name"}).value_or("未命名长周期任务");
  task.enabled = first_present_flag(value, {"enabled"}).value_or(true);
  task.status = first_present_text(value, {"status"}).value_or("paused");
  task.objective = first_present_text(value, {"objective"}).value_or("");
  task.step_prompt = first_present_text(value, {"stepPrompt", "step_prompt"}).value_or("");
  task.interval_minutes = first_present_integer(value, {"intervalMinutes", "interval_minutes"}).value_or(1440);
  task.total_rounds = first_present_integer(value, {"totalRounds", "total_rounds"}).value_or(1);
  task.completed_rounds = first_present_integer(value, {"completedRounds", "completed_rounds"}).value_or(0);
  read_common_task_fields(task, value);
  return task;
}

// {"a": {"id": "t1"}, "b": {}} gives one task, t1; an array or a missing key gives an empty list.
// Task cannot be deduced from the arguments, so callers must name it.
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

std::vector<store::WorkItemRecord> load_work_items_from_fs(const fs::path& kestrix_folder) {
  std::vector<store::WorkItemRecord> items;
  for (const auto& file : workspace::loaders::json_files(kestrix_folder / "work-items")) {
    auto document = workspace::loaders::read_json_file(file);
    if (!document) continue;
    items.push_back(work_item_from(*document, utf8_lossy(file.filename().string())));
  }
  // updated_at is compared as text, not as a number: "200" comes before "100". Equal texts keep
  // the order in which json_files gave the files.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return items;
}

runtime_records::KestrixStateRecord load_kestrix_state_from_fs(const fs::path& kestrix_folder) {
  return load_kestrix_state_file(kestrix_folder).value_or(runtime_records::KestrixStateRecord{});
}

std::optional<runtime_records::KestrixStateRecord> load_kestrix_state_file(const fs::path& kestrix_folder) {
  auto file = workspace::loaders::read_json_file(kestrix_folder / "background-runner.json");
  // A file that parses but holds, say, an array counts as no runner file; the at() call below
  // needs an object.
  if (!file || !file->is_object()) return std::nullopt;
  runtime_records::KestrixStateRecord state;
  const Json& runner = *file;
  // The settings are assigned only when present, so the defaults stay in the record type:
  // {"enabled": false} changes enabled and leaves the interval and the limits as they were.
  if (auto enabled = first_present_flag(runner, {"enabled"})) state.enabled = *enabled;
  if (auto minutes = first_present_integer(runner, {"intervalMinutes", "interval_minutes"})) state.interval_minutes = *minutes;
  if (auto keep = first_present_flag(runner, {"keepAliveWhenNoWindow", "keep_alive_when_no_window"})) {
    state.keep_alive_when_no_window = *keep;
  }
  if (auto limit = first_present_integer(runner, {"maxProjectsPerTick", "max_projects_per_tick"})) {
    state.max_projects_per_tick = *limit;
  }
  if (auto limit = first_present_integer(runner, {"maxAutomationPerTick", "max_automation_per_tick"})) {
    state.max_automation_per_tick = *limit;
  }
  if (runner.contains("heartbeat")) state.heartbeat = runner.at("heartbeat");
  state.last_tick_at = first_present_text(runner, {"lastTickAt", "last_tick_at"});
  state.next_tick_at = first_present_text(runner, {"nextTickAt", "next_tick_at"});
  state.scheduled_tasks = tasks_at<runtime_records::KestrixScheduledTaskRecord>(
      runner, {"scheduledTasks", "scheduled_tasks"}, scheduled_task_from);
  state.long_cycle_tasks = tasks_at<runtime_records::KestrixLongCycleTaskRecord>(
      runner, {"longCycleTasks", "long_cycle_tasks"}, long_cycle_task_from);
  return state;
}

}  // namespace vantor::workspace::loaders
