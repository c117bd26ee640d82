#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant_core/daemon_runtime.h"
#include "assistant_core/runtime_slots.h"
#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "diagnostics/metrics.h"
#include "diagnostics/metrics_slot.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "media_runtime/generation_slot.h"
#include "media_runtime/runtime_slot.h"
#include "migration/startup_migration.h"
#include "migration/startup_migration_slot.h"
#include "runtime/approval_runtime.h"
#include "runtime/approval_slot.h"
#include "skills/watcher.h"
#include "skills/watcher_slot.h"
#include "state/app_slots.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

std::vector<std::string>* destroyed = nullptr;

template <int N>
struct Noted {
  explicit Noted(std::string name) : name(std::move(name)) {}
  ~Noted() { destroyed->push_back(name); }
  std::string name;
};

TEST(AppSlots, SlotsAreReachedByTypeAndTakenDownNewestFirst) {
  std::vector<std::string> log;
  destroyed = &log;
  {
    AppSlots slots;
    slots.emplace<Noted<1>>("first");
    slots.emplace<Noted<2>>("second");
    slots.emplace<Noted<3>>("third");
    EXPECT_EQ(slots.get<Noted<2>>().name, "second");
    EXPECT_EQ(slots.size(), 3u);

    // The older slots stay reachable after the newer ones are gone.
    slots.destroy_down_to(1);
    EXPECT_EQ(log, (std::vector<std::string>{"third", "second"}));
    EXPECT_EQ(slots.get<Noted<1>>().name, "first");

    // A second table keeps its own value of the same type.
    AppSlots other;
    other.emplace<Noted<1>>("other");
    EXPECT_EQ(other.get<Noted<1>>().name, "other");
    EXPECT_EQ(slots.get<Noted<1>>().name, "first");
  }
  EXPECT_EQ(log, (std::vector<std::string>{"third", "second", "other", "first"}));
  destroyed = nullptr;
}

TEST(AppSlots, ASlotUsedBeforeItIsMadeStopsTheProgramWithItsReason) {
  EXPECT_DEATH(
      {
        AppSlots slots;
        (void)slots.get<Noted<4>>();
      },
      "used before it is made");
}

TEST(AppStateSlots, EveryAreasSlotIsThereFromTheStart) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", AppStore{});
  const AppState& held = state;
  EXPECT_TRUE(auth::runtime_slot(held).with([](auth::AuthRuntimeState&) { return true; }, "p").value_or(false));
  EXPECT_TRUE(mcp::manager(held).sessions().value().empty());
  EXPECT_FALSE(assistant_core::daemon_slot(held).with([](auto& slot) { return slot.has_value(); }, "p").value());
  EXPECT_FALSE(assistant_core::sidecar_slot(held).with([](auto& slot) { return slot.has_value(); }, "p").value());
  EXPECT_FALSE(media_runtime::generation_slot(held).with([](auto& slot) { return slot.has_value(); }, "p").value());
  EXPECT_TRUE(runtime::approval_runtime::approvals_slot(held).with([](auto&) { return true; }, "p").value_or(false));
  EXPECT_TRUE(migration::status_slot(held).with([](auto&) { return true; }, "p").value_or(false));
  EXPECT_TRUE(diagnostics::metrics_slot(held).with([](auto&) { return true; }, "p").value_or(false));
  EXPECT_TRUE(skills::watcher::snapshot_slot(held).with([](auto&) { return true; }, "p").value_or(false));
  EXPECT_FALSE(knowledge_index::runtime_slot(held).with([](auto& index) { return index.is_building; }, "p").value());
  // Each is the application's one value, whichever path reaches it.
  EXPECT_EQ(&mcp::manager(state), &mcp::manager(held));
}

}  // namespace
}  // namespace vantor::app
