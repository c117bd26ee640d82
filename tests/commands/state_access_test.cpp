#include "commands/state_access.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

// Readiness judges the cloud source with the session the sign-in runtime holds, which
// the settings no longer carry once it moved to the sign-in cache.
TEST(StateAccess, ReadinessSeesTheLiveCloudSession) {
  testing::TempHome home;
  store::AppStore store;
  store.settings = Json{{"ai_sources_json", R"([{"id":"vantor_official_auto","model":"cloud","baseURL":"https://c/v1"}])"}};
  AppState state(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  testing::EventRecorder events;
  auto context = llm_readiness_context(state);
  const ChannelCall get_state{"llm-readiness:get-state", nullptr, ChannelCaller::internal};

  auto before = commands::llm_readiness::handle_llm_readiness_channel(events, context, get_state);
  ASSERT_TRUE(before.is_value());
  EXPECT_EQ(before.json()["ready"], false);

  ASSERT_TRUE(auth::runtime_slot(state).with(
      [](auth::AuthRuntimeState& runtime) {
        runtime.session = Json{{"accessToken", "live"}, {"apiKey", "live-key"}};
      },
      ""));
  auto after = commands::llm_readiness::handle_llm_readiness_channel(events, context, get_state);
  ASSERT_TRUE(after.is_value());
  EXPECT_EQ(after.json()["ready"], true);
  EXPECT_EQ(after.json()["mode"], "official");
}

}  // namespace
}  // namespace vantor::commands
