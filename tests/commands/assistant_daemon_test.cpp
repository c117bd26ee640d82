/*
 * Checks ensure_assistant_daemon_running against a state built around one assistant record, with a
 * recorder taking the events meant for the app. A test stores a record, makes the call, then looks
 * at what the call could have changed: the stored record, the announced events and, after a
 * refusal, the runtime slot. Three results are told apart: an empty success when the daemon is not
 * wanted, a refusal that is stored and announced, and a refusal that leaves no trace.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/lifecycle.h"
#include "commands/assistant_daemon/runtime.h"
#include "persistence/store_access.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::assistant_daemon {
namespace {

std::unique_ptr<AppState> make_state(const testing::TempHome& home, const AssistantStateRecord& record) {
  AppStore store{};
  store.assistant_state = record;
  return std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
}

// The lambda returns by value, so the caller gets a copy and no reference into the store outlives
// the access.
AssistantStateRecord stored_record(AppState& state) {
  return *persistence::with_store(state, [](const AppStore& store) { return store.assistant_state; });
}

bool daemon_kept(AppState& state) {
  return *state.assistant_runtime->with([](auto& slot) { return slot.has_value(); }, "poisoned");
}

TEST(AssistantDaemonRestore, AnswersNothingWhenTheDaemonIsNotWanted) {
  struct Case {
    const char* name;
    bool enabled;
    bool auto_start;
    bool restore_mode;
  };
  const Case cases[] = {
      {"disabled", false, true, true},
      {"disabled, websocket mode, from the channel", false, true, false},
      {"enabled without autoStart at start-up", true, false, true},
  };
  for (const auto& row : cases) {
    testing::TempHome home;
    testing::EventRecorder app;
    AssistantStateRecord record;
    record.enabled = row.enabled;
    record.auto_start = row.auto_start;
    record.feishu = Json{{"receiveMode", "websocket"}};
    // Only the enabled row drops the websocket mode; the disabled rows keep it to show that an
    // unwanted daemon is not refused for its mode.
    if (row.enabled) record.feishu = Json::object();
    auto state = make_state(home, record);
    auto outcome = ensure_assistant_daemon_running(app, *state, row.restore_mode);
    ASSERT_TRUE(outcome) << row.name << ": " << outcome.error();
    EXPECT_FALSE(outcome->has_value()) << row.name;
    EXPECT_TRUE(app.events().empty()) << row.name;
    EXPECT_EQ(stored_record(*state), record) << row.name;
  }
}

TEST(AssistantDaemonRestore, WebsocketReceiveModeIsRefusedRecordedAndAnnounced) {
  testing::TempHome home;
  testing::EventRecorder app;
  AssistantStateRecord record;
  // Nothing else is set, so the test rests on a default record being enabled with autoStart on;
  // otherwise the restore would answer nothing, as in the third row above.
  record.feishu = Json{{"receiveMode", "websocket"}};
  auto state = make_state(home, record);
  auto outcome = ensure_assistant_daemon_running(app, *state, true);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), kFeishuWebsocketRefused);
  EXPECT_EQ(stored_record(*state).last_error, std::optional<std::string>(kFeishuWebsocketRefused));
  auto statuses = app.payloads_of("assistant:daemon-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["lastError"], kFeishuWebsocketRefused);
  EXPECT_FALSE(daemon_kept(*state));
}

TEST(AssistantDaemonRestore, AWantedDaemonIsNotPretendedToListen) {
  // The mode is matched by exact case: "WebSocket" is not the refused "websocket" and ends at the
  // unavailable listener just as "webhook" does.
  for (std::string mode : {"webhook", "WebSocket"}) {
    testing::TempHome home;
    testing::EventRecorder app;
    AssistantStateRecord record;
    record.feishu = Json{{"receiveMode", mode}};
    auto state = make_state(home, record);
    auto outcome = ensure_assistant_daemon_running(app, *state, true);
    ASSERT_FALSE(outcome) << mode;
    EXPECT_EQ(outcome.error(), kListenerUnavailable);
    // Like a failed bind: nothing written, nothing announced, no runtime kept.
    EXPECT_EQ(stored_record(*state), record);
    EXPECT_FALSE(stored_record(*state).listening);
    EXPECT_TRUE(app.events().empty());
    EXPECT_FALSE(daemon_kept(*state));
  }
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon
