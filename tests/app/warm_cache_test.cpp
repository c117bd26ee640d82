/*
 * Checks the cache of warm entries, one per runtime mode, that is built from the settings and
 * guarded by a fingerprint of them. A refresh fills several modes at once, and a lookup then
 * either serves the stored entry or builds the one mode asked for. The tests copy the cache before
 * and after a step and compare the copies. The last one damages each of the two locks involved,
 * that of the cache and that of the store.
 */
#include "runtime/warm_cache.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "persistence/store_access.h"
#include "support/temp_home.h"

namespace vantor::runtime {
namespace {

struct Fixture {
  testing::TempHome home;
  // The assembled state, whose warm entries are built from the interactive context.
  std::shared_ptr<AppState> owned = app::make_app_state(home.root() / "Vantor" / "vantor-state.json", [] {
    store::AppStore store;
    store.settings = Json{{"model_name", "m1"}};
    return store;
  }());
  // Refers into `owned`, which must be declared first and keeps the state alive.
  AppState& state = *owned;

  // Returns a copy made under the lock, so a snapshot taken earlier does not change with later
  // lookups.
  runtime_records::RuntimeWarmState cache() {
    return *state.runtime_warm_state.with([](const runtime_records::RuntimeWarmState& c) { return c; }, "");
  }
  // Changes the store only. The cache keeps its old fingerprint until the next lookup compares it.
  void set_model(const std::string& model) {
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& s) { s.settings["model_name"] = model; }));
  }
};

TEST(RuntimeWarmCache, StartUpRefreshServesLookupsWithoutRebuilding) {
  Fixture f;
  ASSERT_TRUE(refresh_runtime_warm_state(f.state, warmed_runtime_modes()));
  auto before = f.cache();
  ASSERT_EQ(before.entries.size(), 3u);
  EXPECT_FALSE(before.settings_fingerprint.empty());

  auto wander = ensure_runtime_warm_entry(f.state, "wander");
  ASSERT_TRUE(wander) << wander.error();
  EXPECT_EQ(*wander, before.entries.at("wander"));
  EXPECT_EQ(wander->metadata, (Json{{"runtimeMode", "wander"}}));
  EXPECT_FALSE(wander->context_prompt.empty());
  EXPECT_EQ(wander->context_summary.runtime_mode, "wander");
  auto team = ensure_runtime_warm_entry(f.state, "team");
  ASSERT_TRUE(team);
  EXPECT_FALSE(team->metadata.has_value());
  // The whole cache is compared, so an entry rebuilt with any differing field would show here.
  EXPECT_EQ(f.cache(), before) << "a matching fingerprint builds nothing";
}

TEST(RuntimeWarmCache, ChangedSettingsRebuildOnlyTheModeLookedUp) {
  Fixture f;
  ASSERT_TRUE(refresh_runtime_warm_state(f.state, warmed_runtime_modes()));
  auto before = f.cache();
  f.set_model("m2");
  // Model "m1" has become "m2", so the stored fingerprint no longer fits and the lookup rebuilds
  // "team" and stores the new one.
  ASSERT_TRUE(ensure_runtime_warm_entry(f.state, "team"));
  auto after = f.cache();
  EXPECT_NE(after.settings_fingerprint, before.settings_fingerprint);
  // The fingerprint now matches, so wander is served as it was built before the change.
  auto wander = ensure_runtime_warm_entry(f.state, "wander");
  ASSERT_TRUE(wander);
  EXPECT_EQ(*wander, before.entries.at("wander"));
  EXPECT_EQ(f.cache().settings_fingerprint, after.settings_fingerprint);
}

TEST(RuntimeWarmCache, UnwarmedModeIsBuiltOnFirstUseAndKept) {
  Fixture f;
  auto first = ensure_runtime_warm_entry(f.state, "knowledge");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->runtime_mode, "knowledge");
  auto second = ensure_runtime_warm_entry(f.state, "knowledge");
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  // No refresh ran in this test, so the cache holds just the mode looked up, and the second lookup
  // added nothing.
  EXPECT_EQ(f.cache().entries.size(), 1u);
}

TEST(RuntimeWarmCache, DamagedLocksFailWithTheirTexts) {
  {
    // An exception thrown inside `with` leaves the lock poisoned and still reaches the caller,
    // which is why it is caught here.
    Fixture f;
    try {
      (void)f.state.runtime_warm_state.with([](runtime_records::RuntimeWarmState&) -> int { throw std::runtime_error("x"); }, "");
    } catch (const std::runtime_error&) {
    }
    auto refreshed = refresh_runtime_warm_state(f.state, warmed_runtime_modes());
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message(), "poisoned lock: another task failed inside");
    auto entry = ensure_runtime_warm_entry(f.state, "wander");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(), "poisoned lock: another task failed inside");
  }
  {
    Fixture f;
    try {
      (void)f.state.store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "");
    } catch (const std::runtime_error&) {
    }
    auto refreshed = refresh_runtime_warm_state(f.state, warmed_runtime_modes());
    ASSERT_FALSE(refreshed);
    // This text differs from the one for the cache lock, which shows which of the two locks
    // stopped the refresh.
    EXPECT_EQ(refreshed.error().message(), "状态锁已损坏");
    // The cache lock itself still works, and the failed refresh left no partial entries in it.
    EXPECT_TRUE(f.cache().entries.empty());
  }
}

}  // namespace
}  // namespace vantor::runtime
