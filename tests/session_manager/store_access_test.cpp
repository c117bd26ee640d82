/*
 * Checks the locked access to the store: which changes raise the revision, what an exception does
 * to the lock, how the session limit is kept and how saves are gathered. A change runs inside
 * with_store_mut; when it succeeds the revision goes up and a save is left pending, which a job on
 * another thread clears later. The tests therefore poll the pending flag with a time limit.
 */
#include "persistence/store_access.h"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "persistence/persistence_test_support.h"
#include "session_manager/chat_state.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

using test::make_message;
using test::make_session;

TEST(StoreAccess, ChangesCountRevisionsAndADamagedLockRefusesEveryone) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  auto added = with_store_mut(state, [](store::AppStore& store) {
    store.active_space_id = "s1";
    return 7;
  });
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 7);
  EXPECT_EQ(state.store_revision->load(), 1u);

  // The callback's own failure comes back as the call's error, not as a result nested in a result.
  Result<int> refused = with_store_mut(state, [](store::AppStore&) -> Result<int> { return fail("不行"); });
  EXPECT_EQ(refused.error().message(), "不行");
  EXPECT_EQ(state.store_revision->load(), 1u);  // a failed change schedules no save

  Json settings;
  std::string space;
  ASSERT_TRUE(state.read_workspace_snapshot(settings, space));
  EXPECT_EQ(space, "s1");

  // The exception reaches the caller and leaves the lock damaged for good, so reads and changes
  // are both refused from here on. This has to stay the last part of the test.
  EXPECT_THROW(with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto read = with_store(state, [](const store::AppStore& store) { return store.active_space_id; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "状态锁已损坏");
  EXPECT_EQ(with_store_mut(state, [](store::AppStore&) {}).error().message(), "状态锁已损坏");
}

TEST(StoreAccess, RetentionRemovesTheOldestSessionAndCleansUpAfterTheLock) {
  testing::TempHome home;
  store::AppStore initial;
  // Fills the store exactly to its limit, so the one session added below makes 10001 and forces a
  // removal.
  for (int i = 0; i < 10000; ++i) initial.chat_sessions.push_back(make_session(fmt::format("s{}", i), "5000"));
  AppState state(home.root() / "vantor-state.json", std::move(initial));
  (void)state.chat_runtime_states.with([](auto& states) { states["old"].session_id = "old"; }, "x");

  std::vector<std::string> removed_bundles;
  set_session_bundle_remover([&](AppState& app, const std::string& id) {
    // Runs without the store lock: the store is reachable from here.
    EXPECT_TRUE(with_store(app, [](const store::AppStore&) { return 0; }));
    removed_bundles.push_back(id);
  });
  ASSERT_TRUE(with_store_mut(state, [](store::AppStore& store) {
    // Added last but with the lowest time, "1000" against "5000": the removal goes by time, not by
    // position.
    store.chat_sessions.push_back(make_session("old", "1000"));
    store.chat_messages.push_back(make_message("m", "old"));
  }));
  // The remover outlives this call and holds a reference to removed_bundles, so it is taken out
  // before that vector goes away.
  set_session_bundle_remover(nullptr);

  EXPECT_EQ(removed_bundles, std::vector<std::string>{"old"});
  auto counts = with_store(state, [](const store::AppStore& store) {
    return std::pair(store.chat_sessions.size(), store.chat_messages.size());
  });
  EXPECT_EQ(*counts, std::pair(std::size_t{10000}, std::size_t{0}));
  // The session's runtime state, kept outside the store, is gone along with its message.
  EXPECT_EQ(*state.chat_runtime_states.with([](auto& states) { return states.count("old"); }, "x"), 0u);
  // Gives the pending save up to 30 seconds (3000 waits of 10 ms) before the state and the
  // temporary home are destroyed.
  for (int i = 0; i < 3000 && state.store_save_pending->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(StoreAccess, ABurstOfChangesStartsOneSaveJob) {
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});
  // An empty callback still counts as a change: ten calls, ten revisions.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(with_store_mut(state, [](store::AppStore&) {}));
  EXPECT_EQ(state.store_revision->load(), 10u);
  EXPECT_TRUE(state.store_save_pending->load());
  // Only the job clears the flag; had ten jobs started, each would have written.
  for (int i = 0; i < 500 && state.store_save_pending->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(state.store_save_pending->load());
}

}  // namespace
}  // namespace vantor::persistence
