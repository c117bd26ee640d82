/*
 * Exercises a table of values looked up by type, first on its own and then as the storage inside a
 * whole application state. The standalone tests cover building, lookup, teardown order, first use
 * from several threads, and two misuses that end the process. The last test reaches the slots
 * through the accessors of the separate areas. Noted values report their destruction through one
 * file-level pointer, so a log has to be installed before one of them is destroyed.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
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

// Noted destructors write through this without a null check, so it must point at a live log
// whenever one can run.
std::vector<std::string>* destroyed = nullptr;

// The number makes distinct types out of identical contents, so Noted<1> and Noted<2> occupy
// different slots. There is no default constructor, so get() cannot make one by itself.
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
    // The argument is how many slots to keep: from three, "third" goes, then "second", and one
    // remains.
    EXPECT_EQ(log, (std::vector<std::string>{"third", "second"}));
    EXPECT_EQ(slots.get<Noted<1>>().name, "first");

    // A second table keeps its own value of the same type.
    AppSlots other;
    other.emplace<Noted<1>>("other");
    EXPECT_EQ(other.get<Noted<1>>().name, "other");
    EXPECT_EQ(slots.get<Noted<1>>().name, "first");
  }
  // Locals die in reverse order, so the table declared later logs "other" before the outer one
  // logs "first".
  EXPECT_EQ(log, (std::vector<std::string>{"third", "second", "other", "first"}));
  destroyed = nullptr;
}

// The counter is static and never reset, so it counts constructions across tables.
struct Counted {
  Counted() { made.fetch_add(1); }
  static inline std::atomic<int> made{0};
  int value = 7;
};

TEST(AppSlots, ASlotNobodyMadeIsMadeOnceOnItsFirstUseWhicheverThreadComesFirst) {
  AppSlots slots;
  // Sized before the threads start, so each writes its own element without a lock or a
  // reallocation.
  std::vector<Counted*> seen(8, nullptr);
  {
    // A jthread joins in its destructor, so closing this scope finishes all eight writes before
    // they are read.
    std::vector<std::jthread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      readers.emplace_back([&, i] { seen[i] = &slots.get<Counted>(); });
    }
  }
  EXPECT_EQ(Counted::made.load(), 1);
  for (Counted* slot : seen) EXPECT_EQ(slot, seen.front());
  EXPECT_EQ(seen.front()->value, 7);
  EXPECT_EQ(slots.size(), 1u);
  // A slot made on use is taken down as a made one is, and made afresh when used again.
  slots.destroy_down_to(0);
  EXPECT_EQ(slots.get<Counted>().value, 7);
  EXPECT_EQ(Counted::made.load(), 2);
}

TEST(AppSlots, ASlotWithNoDefaultValueUsedBeforeItIsMadeStopsTheProgramWithItsReason) {
  EXPECT_DEATH(
      {
        AppSlots slots;
        (void)slots.get<Noted<5>>();
      },
      "used before it is made");
}

TEST(AppSlots, ASlotMadeTwiceStopsTheProgramWithItsReason) {
  EXPECT_DEATH(
      {
        AppSlots slots;
        slots.emplace<Noted<4>>("once");
        slots.emplace<Noted<4>>("twice");
      },
      "made twice");
}

TEST(AppStateSlots, EveryAreasSlotIsThereFromTheStart) {
  testing::TempHome home;
  const std::shared_ptr<AppState> owned = make_app_state(home.root() / "vantor-state.json", store::AppStore{});
  AppState& state = *owned;
  // Read before any accessor runs, so a slot made lazily by one of them would show as a larger
  // size at the end.
  const std::size_t made = state.slots().size();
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
  // The assembly made them all, in its order: none was made on its first use above.
  EXPECT_EQ(state.slots().size(), made);
}

}  // namespace
}  // namespace vantor::app
