/*
 * Runs the runner's start, stop, configure and manual-tick steps directly on a seeded store and
 * checks both the view they return and the record they leave behind. A test seeds a
 * KestrixStateRecord, turns a JSON payload into a configuration through the request reader, and
 * hands that with world.state to a step. It then compares the returned view, or reads the record
 * back. Where an expected time is computed, the clock must be pinned before the step runs.
 */
#include "commands/kestrix/runner_control.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "commands/kestrix/kestrix_store_world.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor::commands::kestrix {
namespace runner_control_test {

using runtime_records::KestrixStateRecord;

// A world whose store holds the given runner record and is otherwise default; without an argument
// the runner is one that was never started.
struct RunnerWorld : testing_support::KestrixStoreWorld {
  explicit RunnerWorld(KestrixStateRecord kestrix = {}) : KestrixStoreWorld(make_store(std::move(kestrix))) {}

  // Static because its result is an argument to the base constructor, so it runs before there is
  // an object to call it on.
  static store::AppStore make_store(KestrixStateRecord kestrix) {
    store::AppStore store;
    store.kestrix_state = std::move(kestrix);
    return store;
  }
  // Returns a copy of the record as it is now, so a copy taken before a step doesn't show that
  // step's changes; call it again afterwards.
  KestrixStateRecord kestrix() { return store().kestrix_state; }
};

// The pinned time in milliseconds. The record keeps times as decimal text, hence the
// std::to_string in the expectations.
constexpr std::int64_t kStartMs = 1'760'000'000'000;

using vantor::kestrix::KestrixRunnerConfig;
using vantor::kestrix::KestrixRunnerRequestKind;

// The request as its channel reads it.
KestrixRunnerConfig request(const Json& payload, KestrixRunnerRequestKind kind = KestrixRunnerRequestKind::set_config) {
  // A refused payload throws, which fails the test here instead of dereferencing a result without
  // a value. Tests that expect a refusal call the reader directly.
  auto config = vantor::kestrix::read_kestrix_runner_request(payload, kind);
  if (!config) throw std::runtime_error(config.error().message());
  return *config;
}

TEST(KestrixRunnerControl, StartOnAFreshRecordRunsAtOnceAndPlansMaintenanceTenMinutesAhead) {
  RunnerWorld world;
  ScopedClockPin pin(kStartMs);
  auto view = start_kestrix_runner_in_store(world.state, {});
  ASSERT_TRUE(view) << view.error();

  const KestrixStateRecord kestrix = world.kestrix();
  EXPECT_EQ(*view, workspace::loaders::kestrix_state_value(kestrix));  // the answer is the view after the change
  EXPECT_TRUE(kestrix.enabled);
  EXPECT_TRUE(kestrix.is_ticking);
  EXPECT_EQ(kestrix.interval_minutes, 20);
  EXPECT_EQ(kestrix.max_automation_per_tick, 2);
  EXPECT_EQ(kestrix.last_tick_at, std::to_string(kStartMs));
  EXPECT_EQ(kestrix.next_tick_at, std::to_string(kStartMs));
  // 600'000 ms is ten minutes, so maintenance is due at 1760000600000 while the next tick is due
  // at the pinned time itself.
  EXPECT_EQ(kestrix.next_maintenance_at, std::to_string(kStartMs + 600'000));
}

TEST(KestrixRunnerControl, StartKeepsAPlannedMaintenanceAndReadsOnlyItsOwnSettings) {
  KestrixStateRecord kestrix;
  // A planned time far in the past still counts as planned: start keeps "123" and doesn't move it
  // to ten minutes ahead.
  kestrix.next_maintenance_at = "123";
  // Not named in the request below, so it must come through the start unchanged.
  kestrix.max_projects_per_tick = 1;
  RunnerWorld world(kestrix);
  auto view = start_kestrix_runner_in_store(
      world.state, request({{"intervalMinutes", -3}, {"maxAutomationPerTick", 4}, {"heartbeatEnabled", false}},
                           KestrixRunnerRequestKind::start));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["nextMaintenanceAt"], "123");
  // A negative interval is stored as given; start neither clamps nor refuses it.
  EXPECT_EQ((*view)["intervalMinutes"], -3);
  EXPECT_EQ((*view)["maxAutomationPerTick"], 4);
  EXPECT_EQ((*view)["heartbeat"]["enabled"], false);
  EXPECT_EQ((*view)["maxProjectsPerTick"], 1);
}

// Only JSON integers that fit a signed 64-bit value are settings; anything else is
// refused naming the field, and null is no setting.
TEST(KestrixRunnerControl, IntegerSettingsRefuseFractionsHugeNumbersAndOtherKinds) {
  struct Case {
    Json payload;
    KestrixRunnerRequestKind kind;
    std::string error;
  };
  const auto start = KestrixRunnerRequestKind::start;
  const auto config = KestrixRunnerRequestKind::set_config;
  // The JSON type decides, not the value: 5.0 is refused although it is whole, "7" is not parsed,
  // and 0 does not pass for false. 9223372036854775808 is 2^63, one above the signed maximum, and
  // gets the out-of-range message instead of the wrong-type one.
  const Case refused[] = {
      {{{"intervalMinutes", 5.5}}, config, "请求参数 `intervalMinutes` 应为整数"},
      {{{"intervalMinutes", 5.0}}, config, "请求参数 `intervalMinutes` 应为整数"},
      {{{"intervalMinutes", 9223372036854775808ULL}}, config, "请求参数 `intervalMinutes` 无效：超出范围"},
      {{{"intervalMinutes", "7"}}, start, "请求参数 `intervalMinutes` 应为整数"},
      {{{"heartbeatEnabled", "false"}}, config, "请求参数 `heartbeatEnabled` 应为布尔值"},
      {{{"heartbeatReportToMainSession", 0}}, config, "请求参数 `heartbeatReportToMainSession` 应为布尔值"},
      {Json::array({1}), config, "请求参数应为 JSON 对象"},
  };
  for (const Case& c : refused) {
    auto read = vantor::kestrix::read_kestrix_runner_request(c.payload, c.kind);
    ASSERT_FALSE(read) << c.payload.dump();
    EXPECT_EQ(read.error().message(), c.error);
  }
  // The app CLI's option spelling is the same setting.
  EXPECT_EQ(request({{"interval-minutes", 15}}, start).interval_minutes, 15);
  EXPECT_EQ(request({{"intervalMinutes", nullptr}}).interval_minutes, std::nullopt);
  RunnerWorld world;
  // The largest accepted value must reach the record exactly; a detour through a double would
  // round it up to 2^63.
  auto view = apply_kestrix_runner_config_in_store(world.state, request({{"intervalMinutes", 9223372036854775807LL}}));
  ASSERT_TRUE(view);
  EXPECT_EQ(world.kestrix().interval_minutes, 9223372036854775807LL);
}

TEST(KestrixRunnerControl, SetConfigWritesHeartbeatMembersOfTheRightTypeAndLeavesTheSwitchAlone) {
  RunnerWorld world;
  auto view = apply_kestrix_runner_config_in_store(world.state, request({{"heartbeatIntervalMinutes", 45},
                                                                           {"heartbeatSuppressEmptyReport", false},
                                                                           {"maxAutomationPerTick", 3}}));
  ASSERT_TRUE(view) << view.error();
  // Two of the four members were named; the other two keep the values of a default record.
  // Comparing the whole object also catches a member that was added or lost.
  EXPECT_EQ((*view)["heartbeat"], (Json{{"enabled", true},
                                        {"intervalMinutes", 45},
                                        {"suppressEmptyReport", false},
                                        {"reportToMainSession", true}}));
  EXPECT_EQ((*view)["maxAutomationPerTick"], 3);
  // Configuring a stopped runner must not start it.
  EXPECT_EQ((*view)["enabled"], false);
  EXPECT_EQ((*view)["isTicking"], false);
}

TEST(KestrixRunnerControl, SetConfigOnANullHeartbeatChangesOnlyTheLimits) {
  KestrixStateRecord kestrix;
  // With no heartbeat object to write into, the heartbeat settings of the request are dropped, and
  // null is not replaced by a new object.
  kestrix.heartbeat = nullptr;
  RunnerWorld world(kestrix);
  auto view = apply_kestrix_runner_config_in_store(
      world.state, request({{"intervalMinutes", 7}, {"maxAutomationPerTick", 1}, {"heartbeatEnabled", true},
                            {"heartbeatIntervalMinutes", 5}}));
  ASSERT_TRUE(view) << view.error();
  // The world got its own copy, so this one can be edited into the expected record. Comparing
  // whole records then proves that nothing but the two limits changed.
  kestrix.interval_minutes = 7;
  kestrix.max_automation_per_tick = 1;
  EXPECT_EQ(world.kestrix(), kestrix);

  // A configuration naming nothing changes nothing at all.
  auto unchanged = apply_kestrix_runner_config_in_store(world.state, {});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(world.kestrix(), kestrix);
}

TEST(KestrixRunnerControl, StopAndRunNowStamp) {
  RunnerWorld stopped;
  auto view = stop_kestrix_runner_in_store(stopped.state);
  ASSERT_TRUE(view) << view.error();
  // Stopping a runner that never ran leaves the default view, so no time is stamped into it.
  EXPECT_EQ(*view, workspace::loaders::kestrix_state_value(KestrixStateRecord{}));

  KestrixStateRecord running;
  running.enabled = true;
  running.is_ticking = true;
  // An old value that differs from the pinned time, so the check below can tell that the stamp
  // replaced it.
  running.last_tick_at = "1";
  RunnerWorld world(running);
  {
    ScopedClockPin pin(kStartMs);
    auto stamped = vantor::kestrix::stamp_kestrix_manual_tick_in_store(world.state);
    ASSERT_TRUE(stamped) << stamped.error();
    EXPECT_EQ((*stamped)["lastTickAt"], std::to_string(kStartMs));
    EXPECT_EQ((*stamped)["enabled"], true);  // the stamp leaves the switch alone
  }
  auto after_stop = stop_kestrix_runner_in_store(world.state);
  ASSERT_TRUE(after_stop);
  // Stop must clear both flags, and both were set in the seeded record.
  EXPECT_FALSE(world.kestrix().enabled);
  EXPECT_FALSE(world.kestrix().is_ticking);
}

// One poisoning serves all four calls, as the lock stays damaged. Even an empty configuration,
// which would change nothing, reports the error and not success.
TEST(KestrixRunnerControl, EveryStepFailsOnADamagedStoreLock) {
  RunnerWorld world;
  world.poison();
  EXPECT_EQ(start_kestrix_runner_in_store(world.state, {}).error().message(), "状态锁已损坏");
  EXPECT_EQ(stop_kestrix_runner_in_store(world.state).error().message(), "状态锁已损坏");
  EXPECT_EQ(apply_kestrix_runner_config_in_store(world.state, {}).error().message(), "状态锁已损坏");
  EXPECT_EQ(vantor::kestrix::stamp_kestrix_manual_tick_in_store(world.state).error().message(), "状态锁已损坏");
}

}  // namespace runner_control_test
}  // namespace vantor::commands::kestrix
