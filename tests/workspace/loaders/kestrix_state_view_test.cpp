#include "workspace/loaders/kestrix_state_view.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor {
namespace kestrix_state_view_test {

using runtime_records::KestrixStateRecord;

TEST(KestrixStateView, DefaultRecordGivesTheTwentyOneDefaultValues) {
  const Json expected = Json::parse(R"({
    "enabled": false, "lockState": "owner", "blockedBy": null, "intervalMinutes": 20,
    "keepAliveWhenNoWindow": true, "maxProjectsPerTick": 1, "maxAutomationPerTick": 2,
    "isTicking": false, "currentProjectId": null, "currentAutomationTaskId": null,
    "nextAutomationFireAt": null, "inFlightTaskIds": [], "inFlightLongCycleTaskIds": [],
    "heartbeatInFlight": false, "lastTickAt": null, "nextTickAt": null, "nextMaintenanceAt": null,
    "lastError": "Kestrix runner is idle.",
    "heartbeat": {"enabled": true, "intervalMinutes": 30, "suppressEmptyReport": true, "reportToMainSession": true},
    "scheduledTasks": {}, "longCycleTasks": {}})");
  const Json view = workspace::loaders::kestrix_state_value(KestrixStateRecord{});
  EXPECT_EQ(view, expected);
  EXPECT_TRUE(view["scheduledTasks"].is_object());
  // Keys leave in byte order.
  EXPECT_EQ(view.dump().rfind(R"({"blockedBy":null,"currentAutomationTaskId":null,)", 0), 0u);
}

TEST(KestrixStateView, TasksAreKeyedByIdWithTheLaterDuplicateWinningAndProjectsStayOut) {
  KestrixStateRecord kestrix;
  kestrix.interval_minutes = -3;
  kestrix.heartbeat = nullptr;
  kestrix.scheduled_tasks.resize(2);
  kestrix.scheduled_tasks[0].id = "dup";
  kestrix.scheduled_tasks[0].name = "earlier";
  kestrix.scheduled_tasks[1].id = "dup";
  kestrix.scheduled_tasks[1].name = "later";
  kestrix.long_cycle_tasks.resize(1);
  kestrix.long_cycle_tasks[0].id = "l-1";
  kestrix.projects.resize(1);
  kestrix.projects[0].id = "project-1";

  const Json view = workspace::loaders::kestrix_state_value(kestrix);
  EXPECT_EQ(view.size(), 21u);
  EXPECT_EQ(view["intervalMinutes"], -3);
  EXPECT_TRUE(view["heartbeat"].is_null());
  ASSERT_EQ(view["scheduledTasks"].size(), 1u);
  EXPECT_EQ(view["scheduledTasks"]["dup"], record_io::to_value(kestrix.scheduled_tasks[1]));
  EXPECT_EQ(view["longCycleTasks"]["l-1"], record_io::to_value(kestrix.long_cycle_tasks[0]));
  EXPECT_EQ(view.dump().find("project-1"), std::string::npos);
}

// The kept text follows every kind of change, whether it is written over in place (a
// change that keeps every length) or put together again, byte for byte as the view.
TEST(KestrixStateView, KeptTextIsTheWholeViewAfterEveryKindOfChange) {
  KestrixStateRecord kestrix;
  for (int i = 0; i < 4; ++i) {
    runtime_records::KestrixScheduledTaskRecord task;
    task.id = "task-" + std::to_string(i);
    task.name = "任务 \"" + std::to_string(i) + "\"";
    task.mode = "interval";
    task.prompt = "写一篇短文";
    task.interval_minutes = 60;
    task.updated_at = "2026-01-01T00:00:00.000Z";
    task.next_run_at = "1900000000000";
    kestrix.scheduled_tasks.push_back(task);
  }
  kestrix.long_cycle_tasks.resize(2);
  kestrix.long_cycle_tasks[0].id = "long-b";
  kestrix.long_cycle_tasks[1].id = "long-a";

  using Change = std::function<void(KestrixStateRecord&)>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"nothing", [](KestrixStateRecord&) {}},
      {"a stamp of the same length", [](KestrixStateRecord& k) { k.scheduled_tasks[2].updated_at[18] = '9'; }},
      {"two tasks in both maps, lengths kept",
       [](KestrixStateRecord& k) {
         k.scheduled_tasks[0].next_run_at = "1900000000001";
         k.scheduled_tasks[3].enabled = true;
         k.long_cycle_tasks[1].completed_rounds = 7;
       }},
      {"a longer prompt", [](KestrixStateRecord& k) { k.scheduled_tasks[1].prompt += "，附三条标题"; }},
      {"a field gone", [](KestrixStateRecord& k) { k.scheduled_tasks[1].next_run_at.reset(); }},
      {"a runner field", [](KestrixStateRecord& k) { k.last_tick_at = "1900000000123"; }},
      {"a runner field and a task together",
       [](KestrixStateRecord& k) {
         k.last_tick_at = "1900000000124";
         k.scheduled_tasks[0].last_result = "完成";
       }},
      {"a task added", [](KestrixStateRecord& k) { k.scheduled_tasks.push_back(k.scheduled_tasks[0]); }},
      {"the later twin changed", [](KestrixStateRecord& k) { k.scheduled_tasks.back().name = "后来的"; }},
      {"the earlier twin changed", [](KestrixStateRecord& k) { k.scheduled_tasks[0].name = "先来的"; }},
      {"a task removed", [](KestrixStateRecord& k) { k.scheduled_tasks.erase(k.scheduled_tasks.begin() + 2); }},
      {"tasks reordered",
       [](KestrixStateRecord& k) { std::swap(k.long_cycle_tasks[0], k.long_cycle_tasks[1]); }},
      {"a long-cycle task's id", [](KestrixStateRecord& k) { k.long_cycle_tasks[0].id = "long-c"; }},
      {"every task gone",
       [](KestrixStateRecord& k) {
         k.scheduled_tasks.clear();
         k.long_cycle_tasks.clear();
       }},
  };
  for (const auto& [name, change] : changes) {
    change(kestrix);
    EXPECT_EQ(workspace::loaders::kestrix_state_view_text(kestrix), dump_compact(workspace::loaders::kestrix_state_value(kestrix))) << name;
    workspace::loaders::with_kestrix_state_view_text(kestrix, [&](std::string_view text) {
      EXPECT_EQ(text, dump_compact(workspace::loaders::kestrix_state_value(kestrix))) << name << " (lent)";
    });
  }
}

TEST(KestrixStateView, ReadTakesTheStoresStateAndFailsOnADamagedLock) {
  testing::TempHome home;
  store::AppStore store;
  store.kestrix_state.enabled = true;
  AppState state(home.root() / "Vantor" / "vantor-state.json", store);
  EXPECT_EQ(*workspace::loaders::read_kestrix_runner_status(state), workspace::loaders::kestrix_state_value(store.kestrix_state));
  EXPECT_THROW((void)state.store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
               std::runtime_error);
  EXPECT_EQ(workspace::loaders::read_kestrix_runner_status(state).error().message(), "状态锁已损坏");
}

}  // namespace kestrix_state_view_test
}  // namespace vantor
