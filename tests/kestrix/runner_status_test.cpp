#include "kestrix/runner_status.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"
#include "workspace/loaders/kestrix_state_view.h"

namespace vantor::kestrix {
namespace runner_status_test {

// The workspace files cannot be loaded for a space id that is not a plain folder name;
// the runner status still answers with what the store holds.
TEST(KestrixRunnerStatus, AnswersTheStoresViewWhenTheWorkspaceCannotBeLoaded) {
  testing::TempHome home;
  store::AppStore store;
  store.active_space_id = "../elsewhere";
  store.kestrix_state.enabled = true;
  AppState state(home.root() / "Vantor" / "vantor-state.json", store);
  auto view = kestrix_runner_status(state);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(*view, workspace::loaders::kestrix_state_value(store.kestrix_state));
}

}  // namespace runner_status_test
}  // namespace vantor::kestrix
