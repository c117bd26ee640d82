/*
 * Reads and changes the runtime tasks and their traces, which live in two separate store lists
 * linked by task id. The readers gather pointers to records, order those and turn them into JSON
 * while the store is still held. Creating a task goes in three steps: copy the settings out, route
 * the input with the store released, then store the task. Creating and cancelling both go through
 * saved_store_mut, naming tasks and traces as the parts they change.
 */
#include "commands/runtime/runtime_task_ops.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/runtime/runtime_routing.h"
#include "persistence/saved_store_change.h"
#include "diagnostics/debug_trace.h"
#include "persistence/store_access.h"
#include "runtime/task_runtime.h"

namespace vantor::commands::runtime_channel::runtime_task_ops {

using runtime_records::RuntimeTask;
using runtime_records::RuntimeTrace;

namespace {

inline constexpr const char* kManualTaskInput = "开发者手动创建任务";

}  // namespace

Result<Json> runtime_task_value(const AppState& state, std::string_view task_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> Json {
    for (const RuntimeTask& task : store.runtime_tasks) {
      if (task.id == task_id) return write_record_value(task);
    }
    // An unknown id is a successful JSON null, so callers can tell it from a store that could not
    // be read.
    return nullptr;
  });
}

Result<Json> list_runtime_tasks_value(AppState& state) {
  const std::int64_t started = now_ms();
  auto listed = persistence::with_store(state, [&](const store::AppStore& store) {
    // The store is const here, so pointers are sorted instead of the records. They are valid only
    // while the store is held, which is why the JSON is finished inside this lambda.
    std::vector<const RuntimeTask*> tasks;
    tasks.reserve(store.runtime_tasks.size());
    for (const RuntimeTask& task : store.runtime_tasks) tasks.push_back(&task);
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const RuntimeTask* a, const RuntimeTask* b) { return a->updated_at > b->updated_at; });
    Json answer = Json::array();
    for (const RuntimeTask* task : tasks) answer.push_back(write_record_value(*task));
    return answer;
  });
  if (!listed) return listed;
  // The timing line takes the store lock itself, so it is written right after the read.
  log_timing_event(state, "settings", fmt::format("tasks:list:{}", started), "tasks:list",
                   static_cast<std::uint64_t>(started), fmt::format("tasks={}", listed->size()));
  return listed;
}

Result<Json> runtime_task_trace_value(const AppState& state, const RuntimeTaskTraceQuery& query) {
  const std::string& task_id = query.task_id;
  const bool include_children = query.include_children;
  // Zero stands for "no limit" from here on, so a missing, zero or negative limit all end up the
  // same.
  const std::size_t limit = query.limit && *query.limit > 0 ? static_cast<std::size_t>(*query.limit) : 0;
  return persistence::with_store(state, [&](const store::AppStore& store) {
    // The set holds views into the query and the store's task ids, so it must not outlive this
    // lambda. The task itself is not looked up: an id that no trace carries gives an empty array,
    // not an error.
    std::set<std::string_view> ids = {task_id};
    if (include_children) {
      for (const RuntimeTask& task : store.runtime_tasks) {
        // Only tasks whose parent is the requested one are added; a grandchild names another
        // parent and stays out.
        if (task.parent_task_id && *task.parent_task_id == task_id) ids.insert(task.id);
      }
    }
    std::vector<const RuntimeTrace*> traces;
    for (const RuntimeTrace& trace : store.runtime_task_traces) {
      if (ids.contains(trace.task_id)) traces.push_back(&trace);
    }
    std::stable_sort(traces.begin(), traces.end(),
                     [](const RuntimeTrace* a, const RuntimeTrace* b) { return a->created_at < b->created_at; });
    std::size_t first = 0;
    // Skips the oldest traces after sorting: with 10 traces and a limit of 3, first is 7 and
    // traces 7 to 9 are answered, still oldest first. A limit of 10 or more leaves first at 0.
    if (limit > 0 && limit < traces.size()) first = traces.size() - limit;
    Json answer = Json::array();
    for (std::size_t i = first; i < traces.size(); ++i) answer.push_back(write_record_value(*traces[i]));
    return answer;
  });
}

Result<Json> create_runtime_task(AppState& state, RuntimeTaskCreateRequest request) {
  const std::string runtime_mode = request.runtime_mode.value_or("default");
  std::optional<std::string> session_id = std::move(request.session_id);
  const std::string user_input = request.user_input.value_or(kManualTaskInput);
  std::optional<Json> metadata = std::move(request.metadata);

  // The settings are copied out so that the routing below, which may wait for a model, does not
  // hold the store.
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  const runtime_records::IntentRoute route =
      runtime_routing::route_runtime_intent_with_settings(*settings, runtime_mode, user_input, metadata);
  // Routing has only read the metadata, so it can still be moved into the task here. The lambda
  // empties session_id and metadata, so it can build the task only once.
  return persistence::saved_store_mut<&store::AppStore::runtime_tasks, &store::AppStore::runtime_task_traces>(
      state, [&](store::AppStore& store) -> Json {
        return write_record_value(runtime::task_runtime::store_runtime_task(
            store, "manual", runtime_mode, std::move(session_id), user_input, route, std::move(metadata)));
      });
}

Result<Json> cancel_runtime_task_value(AppState& state, std::string_view task_id) {
  return persistence::saved_store_mut<&store::AppStore::runtime_tasks, &store::AppStore::runtime_task_traces>(
      state, [&](store::AppStore& store) -> Json {
        auto found = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                                  [&](const RuntimeTask& task) { return task.id == task_id; });
        if (found == store.runtime_tasks.end()) return Json{{"error", "任务不存在"}, {"success", false}};
        // One clock reading serves both fields, so a cancelled task's updated_at and completed_at
        // are equal.
        const std::int64_t now = now_i64();
        found->status = "cancelled";
        found->updated_at = now;
        found->completed_at = now;
        // The trace goes in within the same store change as the status, so both are saved
        // together.
        store.runtime_task_traces.push_back(RuntimeTrace::create(found->id, std::nullopt, std::nullopt, std::nullopt,
                                                                 std::nullopt, "cancelled", std::nullopt));
        return Json{{"success", true}, {"taskId", std::string(task_id)}};
      });
}

}  // namespace vantor::commands::runtime_channel::runtime_task_ops
