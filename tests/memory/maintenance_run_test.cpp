#include "memory/maintenance.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::memory::maintenance {
namespace {

struct MaintenanceWorld {
  testing::TempHome home;
  std::unique_ptr<AppState> state;

  explicit MaintenanceWorld(Json status_copy = nullptr) {
    AppStore store{};
    store.settings = Json{{"workspace_dir", (home.root() / "workspace").string()}};
    store.active_space_id = "default";
    if (!status_copy.is_null()) store.settings["vantor_memory_maintenance_status_json"] = status_copy.dump();
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  std::optional<std::string> next_maintenance_at() const {
    return *persistence::with_store(*state, [](const AppStore& store) { return store.kestrix_state.next_maintenance_at; });
  }
};

TEST(MemoryMaintenanceRun, APeriodicPassWithNothingPendingIsSkippedAndClosesTheGateForNinetyMinutes) {
  MaintenanceWorld world;
  const std::int64_t now = 1'800'000'000'000;
  Result<Json> status;
  {
    ScopedClockPin pin(now);
    status = run_memory_maintenance_with_reason(*world.state, "periodic");
  }
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["nextScheduledAt"], now + 5'400'000);
  EXPECT_EQ((*status)["lastReason"], "periodic");
  EXPECT_EQ((*status)["lastError"], nullptr);
  EXPECT_EQ(world.next_maintenance_at(), std::to_string(now + 5'400'000));
  auto stored = memory_maintenance_status_from_workspace(*world.state);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, *status);
}

TEST(MemoryMaintenanceRun, APassThatWouldHaveWorkToDoIsNotAvailableButStillMovesTheGate) {
  for (auto [reason, status_copy] : {std::pair<const char*, Json>{"periodic", Json{{"pendingMutations", 2}}},
                                     std::pair<const char*, Json>{"manual", Json(nullptr)}}) {
    MaintenanceWorld world(status_copy);
    const std::int64_t now = 1'800'000'000'000;
    Result<Json> status;
    {
      ScopedClockPin pin(now);
      status = run_memory_maintenance_with_reason(*world.state, reason);
    }
    ASSERT_FALSE(status) << reason;
    EXPECT_EQ(status.error(), "Memory maintenance is not available") << reason;
    EXPECT_EQ(world.next_maintenance_at(), std::to_string(now + 5'400'000)) << reason;
  }
}

}  // namespace
}  // namespace vantor::memory::maintenance
