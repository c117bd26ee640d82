/*
 * Runs changes and reads against one AppState through with_store_mut and with_store. The order
 * matters: the change that throws comes last, because the state refuses access after it.
 */
#include "persistence/store_access.h"

#include <gtest/gtest.h>

namespace vantor::persistence {
namespace {

TEST(StoreAccess, ChangesCountRevisionsAndADamagedLockRefusesEveryone) {
  AppState state("/nonexistent/vantor-state.json", AppStore{});
  auto added = with_store_mut(state, [](AppStore& store) {
    store.active_space_id = "s1";
    return 7;
  });
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 7);
  EXPECT_EQ(state.store_revision->load(), 1u);

  Result<int> refused = with_store_mut(state, [](AppStore&) -> Result<int> { return fail("不行"); });
  EXPECT_EQ(refused.error(), "不行");
  EXPECT_EQ(state.store_revision->load(), 1u);  // a failed change schedules no save

  Json settings;
  std::string space;
  ASSERT_TRUE(state.read_workspace_snapshot(settings, space));
  EXPECT_EQ(space, "s1");

  // An exception, unlike a returned failure, leaves the lock marked as damaged, so even a plain
  // read afterwards gets an error instead of the store.
  EXPECT_THROW(with_store_mut(state, [](AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  auto read = with_store(state, [](const AppStore& store) { return store.active_space_id; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "状态锁已损坏");
}

}  // namespace
}  // namespace vantor::persistence
