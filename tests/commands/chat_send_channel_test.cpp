#include "commands/chat/chat.h"


#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interactive_runtime_shared/chat_run_state.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::chat {
namespace {

struct Fixture {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  AppState state{home.root() / "Vantor" / "vantor-state.json", [] {
                   store::AppStore store;
                   store.settings = Json{{"debug_log_enabled", true}};
                   return store;
                 }()};

  std::string newest_debug_line() {
    auto logs = *persistence::with_store(state, [](const store::AppStore& s) { return s.debug_logs; });
    return logs.empty() ? "" : logs.front();
  }

  Result<void> send(std::string channel, Json payload) {
    return handle_send_channel(events, state, {std::move(channel), std::move(payload), ChannelCaller::front_end});
  }
};

TEST(ChatSendChannel, UiLogWritesOneBoundedTraceLine) {
  Fixture f;
  ASSERT_TRUE(f.send("debug:ui-log", Json{{"scope", "editor"}, {"payload", std::string(300, 'x')}}));
  const std::string line = f.newest_debug_line();
  const std::string expected = "[runtime][ui] scope=editor event=unknown payload=\"" + std::string(239, 'x') + "...";
  ASSERT_GE(line.size(), expected.size());
  EXPECT_EQ(line.substr(line.size() - expected.size()), expected);

  ASSERT_TRUE(f.send("debug:ui-log", Json{{"event", "opened"}}));
  EXPECT_NE(f.newest_debug_line().find("scope=unknown event=opened payload=null"), std::string::npos);
  // A scope that is no text is unknown, and any payload at all is logged.
  ASSERT_TRUE(f.send("debug:ui-log", Json{{"scope", 3}, {"event", "typed"}}));
  EXPECT_NE(f.newest_debug_line().find("scope=unknown event=typed payload=null"), std::string::npos);
  ASSERT_TRUE(f.send("debug:ui-log", Json("bare")));
  EXPECT_NE(f.newest_debug_line().find("scope=unknown event=unknown payload=null"), std::string::npos);
}

TEST(ChatSendChannel, CancelNamesItsSessionAndAnnouncesTheStop) {
  Fixture f;
  struct Case {
    Json payload;
    std::string session;
  };
  const std::vector<Case> cases = {
      {Json{{"sessionId", " s1 "}}, "s1"},
      {Json("bare-id"), "bare-id"},
      {Json(nullptr), "tool-confirmation"},  // no session in the store
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f.send("chat:cancel", c.payload)) << c.payload;
    EXPECT_TRUE(interactive_runtime_shared::is_chat_runtime_cancel_requested(f.state, c.session)) << c.payload;
  }
  auto checkpoints = f.events->payloads_of("runtime:event");
  ASSERT_EQ(checkpoints.size(), 3u);
  EXPECT_EQ(checkpoints[1]["sessionId"], "bare-id");
  EXPECT_EQ(checkpoints[1]["payload"]["checkpointType"], "chat.cancelled");
  EXPECT_EQ(checkpoints[1]["payload"]["summary"], "chat generation cancelled");
  EXPECT_EQ(checkpoints[1]["payload"]["payload"], (Json{{"sessionId", "bare-id"}, {"cancelled", true}}));
}

TEST(ChatSendChannel, OtherChannelsSucceedQuietly) {
  Fixture f;
  EXPECT_TRUE(f.send("chat:whatever", nullptr));
  EXPECT_TRUE(f.send("Chat:Cancel", nullptr));
  EXPECT_TRUE(f.events->events().empty());
}

TEST(ChatSendChannel, CancelStopsTheSessionsRunningModelCall) {
  Fixture f;
  ASSERT_TRUE(interactive_runtime_shared::begin_chat_runtime_state(f.state, "s1"));
  auto flag = interactive_runtime_shared::chat_runtime_stop_flag(f.state, "s1");
  ASSERT_TRUE(flag);
  ASSERT_TRUE(interactive_runtime_shared::update_chat_runtime_state(f.state, "s1", true, "partial", std::nullopt));
  EXPECT_FALSE(flag->stop_requested());

  ASSERT_TRUE(f.send("ai:cancel", Json{{"sessionId", "s1"}}));
  EXPECT_TRUE(flag->stop_requested());
  // The next turn starts with a flag of its own.
  ASSERT_TRUE(interactive_runtime_shared::begin_chat_runtime_state(f.state, "s1"));
  EXPECT_FALSE(interactive_runtime_shared::chat_runtime_stop_flag(f.state, "s1")->stop_requested());
}

}  // namespace
}  // namespace vantor::commands::chat
