// The status event after a change against the whole runner-state view: the runner
// fields are the view's, and the task maps hold just the named tasks as the view shows
// them, null for one that is gone.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scheduler/runner_pass.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor::scheduler::job_runtime {
namespace {

using runtime::types::KestrixLongCycleTaskRecord;
using runtime::types::KestrixScheduledTaskRecord;
using runtime::types::KestrixStateRecord;

KestrixStateRecord busy_state() {
  KestrixStateRecord state;
  state.enabled = true;
  state.is_ticking = true;
  state.blocked_by = "window";
  state.interval_minutes = -5;
  state.current_automation_task_id = "s1";
  state.in_flight_task_ids = {"s1"};
  state.heartbeat_in_flight = true;
  state.last_tick_at = "1700000000000";
  state.last_error.reset();
  state.heartbeat = nullptr;
  for (const char* id : {"s0", "s1", "s1"}) {  // the later of two with one id is shown
    KestrixScheduledTaskRecord task;
    task.id = id;
    task.name = std::string("任务 ") + id + std::to_string(state.scheduled_tasks.size());
    task.mode = "interval";
    state.scheduled_tasks.push_back(task);
  }
  KestrixLongCycleTaskRecord cycle;
  cycle.id = "l0";
  cycle.objective = "目标";
  state.long_cycle_tasks.push_back(cycle);
  return state;
}

TEST(RunnerStatusChange, IsTheWholeViewWithOnlyTheNamedTasks) {
  const KestrixStateRecord state = busy_state();
  const Json whole = kestrix_state_value(state);

  RunnerTaskChange every;
  every.add("scheduled", "s0");
  every.add("scheduled", "s1");
  every.add("long_cycle", "l0");
  EXPECT_EQ(runner_status_change_value(state, every), whole);

  RunnerTaskChange one;
  one.add("scheduled", "s1");
  one.add("long_cycle", "gone");
  one.add("project", "p0");  // not a task kind of the view: names nothing
  Json expected = whole;
  expected["scheduledTasks"] = Json{{"s1", whole["scheduledTasks"]["s1"]}};
  expected["longCycleTasks"] = Json{{"gone", nullptr}};
  EXPECT_EQ(runner_status_change_value(state, one), expected);
  EXPECT_EQ(expected["scheduledTasks"]["s1"]["name"], "任务 s12");

  Json runner_only = whole;
  runner_only["scheduledTasks"] = Json::object();
  runner_only["longCycleTasks"] = Json::object();
  EXPECT_EQ(runner_status_change_value(state, {}), runner_only);
  EXPECT_EQ(runner_status_change_value(KestrixStateRecord{}, {}).size(), kestrix_state_value(KestrixStateRecord{}).size());
}

}  // namespace
}  // namespace vantor::scheduler::job_runtime
