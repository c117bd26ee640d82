#include "workspace/loaders/kestrix_state_view.h"

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "record_io/codec.h"

namespace vantor {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class Task>
Json tasks_by_id(const std::vector<Task>& tasks) {
  Json map = Json::object();
  for (const Task& task : tasks) map[task.id] = record_io::to_value(task);
  return map;
}

}  // namespace

Json kestrix_state_value(const runtime::types::KestrixStateRecord& state) {
  return Json{
      {"enabled", state.enabled},
      {"lockState", state.lock_state},
      {"blockedBy", text_or_null(state.blocked_by)},
      {"intervalMinutes", state.interval_minutes},
      {"keepAliveWhenNoWindow", state.keep_alive_when_no_window},
      {"maxProjectsPerTick", state.max_projects_per_tick},
      {"maxAutomationPerTick", state.max_automation_per_tick},
      {"isTicking", state.is_ticking},
      {"currentProjectId", text_or_null(state.current_project_id)},
      {"currentAutomationTaskId", text_or_null(state.current_automation_task_id)},
      {"nextAutomationFireAt", text_or_null(state.next_automation_fire_at)},
      {"inFlightTaskIds", state.in_flight_task_ids},
      {"inFlightLongCycleTaskIds", state.in_flight_long_cycle_task_ids},
      {"heartbeatInFlight", state.heartbeat_in_flight},
      {"lastTickAt", text_or_null(state.last_tick_at)},
      {"nextTickAt", text_or_null(state.next_tick_at)},
      {"nextMaintenanceAt", text_or_null(state.next_maintenance_at)},
      {"lastError", text_or_null(state.last_error)},
      {"heartbeat", state.heartbeat},
      {"scheduledTasks", tasks_by_id(state.scheduled_tasks)},
      {"longCycleTasks", tasks_by_id(state.long_cycle_tasks)},
  };
}

Result<Json> read_kestrix_runner_status(AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) { return kestrix_state_value(store.kestrix_state); });
}

}  // namespace vantor
