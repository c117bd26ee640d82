#include "workspace/loaders/kestrix_state_view.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor {
namespace kestrix_state_view_test {

using runtime::types::KestrixStateRecord;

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
  const Json view = kestrix_state_value(KestrixStateRecord{});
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

  const Json view = kestrix_state_value(kestrix);
  EXPECT_EQ(view.size(), 21u);
  EXPECT_EQ(view["intervalMinutes"], -3);
  EXPECT_TRUE(view["heartbeat"].is_null());
  ASSERT_EQ(view["scheduledTasks"].size(), 1u);
  EXPECT_EQ(view["scheduledTasks"]["dup"], record_io::to_value(kestrix.scheduled_tasks[1]));
  EXPECT_EQ(view["longCycleTasks"]["l-1"], record_io::to_value(kestrix.long_cycle_tasks[0]));
  EXPECT_EQ(view.dump().find("project-1"), std::string::npos);
}

TEST(KestrixStateView, ReadTakesTheStoresStateAndFailsOnADamagedLock) {
  testing::TempHome home;
  AppStore store;
  store.kestrix_state.enabled = true;
  AppState state(home.root() / "Vantor" / "vantor-state.json", store);
  EXPECT_EQ(*read_kestrix_runner_status(state), kestrix_state_value(store.kestrix_state));
  EXPECT_THROW((void)state.store->with([](AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
               std::runtime_error);
  EXPECT_EQ(read_kestrix_runner_status(state).error(), "状态锁已损坏");
}

}  // namespace kestrix_state_view_test
}  // namespace vantor
