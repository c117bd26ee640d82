#include "commands/dispatcher.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

struct Fixture {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", AppStore{}};
};

TEST(ChannelDispatcher, UnclaimedChannelsGetTheUnknownChannelText) {
  Fixture f;
  for (std::string_view channel : {"nope:x", "llm-readines:get-state", "", "llm-readiness:other"}) {
    auto answer = handle_channel(f.events, channel, nullptr, f.state);
    ASSERT_FALSE(answer) << channel;
    EXPECT_EQ(answer.error(), fmt::format("Vantor host does not recognize channel `{}`.", channel));
  }
  EXPECT_TRUE(f.events.events().empty());
}

TEST(ChannelDispatcher, ClaimedChannelsAnswerThroughTheirArea) {
  Fixture f;
  auto answer = handle_channel(f.events, "llm-readiness:get-state", nullptr, f.state);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["reason"], "missing_base_url");
  EXPECT_EQ(f.events.payloads_of("llm-readiness:state-changed").size(), 1u);
}

TEST(ChannelDispatcher, AnAreaErrorPassesThroughUnchanged) {
  Fixture f;
  try {
    (void)f.state.store->with([](AppStore&) -> int { throw std::runtime_error("boom"); }, "");
  } catch (const std::runtime_error&) {
  }
  auto answer = handle_channel(f.events, "llm-readiness:refresh", nullptr, f.state);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "状态锁已损坏");
}

TEST(ChannelDispatcher, AreaOrderIsTheFixedOne) {
  auto areas = area_channel_handlers();
  ASSERT_FALSE(areas.empty());
  EXPECT_EQ(areas.back().area, "llm-readiness");
}

}  // namespace
}  // namespace vantor::commands
