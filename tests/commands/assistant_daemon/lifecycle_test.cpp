/*
 * Exercises the assistant daemon's start, stop, settings, Weixin login and credential handling
 * against a temporary home, with real loopback sockets and real child processes. Most tests seed a
 * state record, send a request through the channel handler, then compare the answer with what was
 * stored, which events were recorded and whether the daemon slot is filled. Calls within a test
 * share one state, so their order matters: a later call sees the settings and the slot that
 * earlier ones left. Tests that get a listener running end by stopping it.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "assistant_core/runtime_slots.h"
#include "commands/assistant_daemon/channel.h"
#include "listener/channel_credentials.h"
#include "assistant_core/state_value.h"
#include "commands/assistant_daemon/lifecycle.h"
#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/event_recorder.h"

namespace vantor::commands::assistant_daemon {
namespace {

using namespace testing::daemon_fixture;

// Looks at the slot only through its `with` accessor and copies out a bool, so no reference to the
// slot's content leaves the accessor. The leading `*` expects that access to have succeeded.
bool daemon_slot_filled(AppState& state) {
  return *assistant_core::daemon_slot(state).with([](auto& slot) { return slot.has_value(); }, "poisoned");
}

// Sends the request as the front end, because the same start from an agent is refused with
// `kNeedsTheUser`. An outcome the handler does not claim becomes an ordinary failure, so a
// mistyped channel name fails the test with "not mine". That check comes before `into_result`,
// which consumes the outcome.
Result<Json> call_daemon_channel(const state::AppHandle& app, AppState& state, const std::string& channel,
                                 Json payload = Json::object()) {
  auto outcome = handle_assistant_daemon_channel(app, state, ChannelCall(channel, std::move(payload),
                                                                         ChannelCaller::front_end));
  if (outcome.is_not_mine()) return fail("not mine");
  return std::move(outcome).into_result();
}

// Sets the port alone and leaves the other fields at their defaults. The start tests depend on
// those defaults leaving the daemon enabled.
store::AssistantStateRecord record_on(int port) {
  store::AssistantStateRecord record;
  record.port = port;
  return record;
}

// Signal 0 delivers nothing and only checks that the process can be signalled. A child that has
// exited but was not waited for still counts as existing, so false after a stop shows that it was
// reaped as well as killed.
bool process_alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

TEST(AssistantDaemonLifecycle, AnswersNothingWhenTheDaemonIsNotWanted) {
  struct Case {
    const char* name;
    bool enabled;
    bool auto_start;
    bool restore_mode;
  };
  // The third row differs from the first in the two settings alone: being enabled is not enough in
  // restore mode when `auto_start` is off. The second row shows that a disabled daemon stays down
  // outside restore mode too, even with `auto_start` on.
  const Case cases[] = {
      {"disabled", false, true, true},
      {"disabled, websocket mode, from the channel", false, true, false},
      {"enabled without autoStart at start-up", true, false, true},
  };
  for (const auto& row : cases) {
    testing::TempHome home;
    testing::EventRecorder app;
    store::AssistantStateRecord record = record_on(free_loopback_port());
    record.enabled = row.enabled;
    record.auto_start = row.auto_start;
    // Disabled rows also carry the websocket receive mode, which a wanted start refuses with an
    // error. Getting a success here shows that the daemon being unwanted is decided before the
    // receive mode is judged.
    record.feishu = row.enabled ? Json::object() : Json{{"receiveMode", "websocket"}};
    auto state = make_daemon_state(home, record);
    auto outcome = ensure_assistant_daemon_running(app, *state, row.restore_mode);
    ASSERT_TRUE(outcome) << row.name << ": " << outcome.error();
    // Success holding no value is how "nothing to start" is told apart from a failed start.
    EXPECT_FALSE(outcome->has_value()) << row.name;
    EXPECT_TRUE(app.events().empty()) << row.name;
    // Compares the whole record, so even a changed `last_error` would fail the row.
    EXPECT_EQ(stored_daemon_record(*state), record) << row.name;
    EXPECT_FALSE(daemon_slot_filled(*state)) << row.name;
  }
}

TEST(AssistantDaemonLifecycle, WebsocketReceiveModeIsRefusedRecordedAndAnnounced) {
  testing::TempHome home;
  testing::EventRecorder app;
  auto state = make_daemon_state(home, record_on(free_loopback_port()));
  // The payload's settings are stored before the start is judged, so the refused receive mode is
  // still in the record afterwards and `enabled` stays true.
  auto outcome = call_daemon_channel(app, *state, "assistant:daemon-start",
                                     Json{{"feishu", {{"receiveMode", "websocket"}}}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), kFeishuWebsocketRefused);
  auto stored = stored_daemon_record(*state);
  EXPECT_EQ(stored.last_error, std::optional<std::string>(kFeishuWebsocketRefused));
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(stored.feishu, Json({{"receiveMode", "websocket"}}));
  ASSERT_EQ(app.payloads_of("assistant:daemon-status").size(), 1u);
  EXPECT_FALSE(daemon_slot_filled(*state));
}

TEST(AssistantDaemonLifecycle, ABusyPortLeavesTheSlotEmptyAndSendsNothing) {
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // `sin_port` stays zero from the initializer, so the kernel picks a free port at bind and
  // `getsockname` reads it back. The socket stays open until after the first start, which keeps
  // that port taken.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  testing::TempHome home;
  testing::EventRecorder app;
  auto state = make_daemon_state(home, record_on(port));
  auto outcome = call_daemon_channel(app, *state, "assistant:daemon-start");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Address already in use");
  EXPECT_FALSE(daemon_slot_filled(*state));
  // Unlike the websocket refusal, a failed bind announces no status; the caller learns of it from
  // the returned error alone.
  EXPECT_TRUE(app.events().empty());
  auto stored = stored_daemon_record(*state);
  EXPECT_FALSE(stored.listening);
  // The preparing note is written before the bind is tried and a failed bind does not replace it,
  // so the stored text is not the bind error.
  EXPECT_EQ(stored.last_error, std::optional<std::string>(kDaemonPreparing));
  ::close(busy);

  // Once the port is free the same start binds.
  auto retried = call_daemon_channel(app, *state, "assistant:daemon-start");
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ((*retried)["listening"], true);
  ASSERT_TRUE(call_daemon_channel(app, *state, "assistant:daemon-stop"));
}

TEST(AssistantDaemonLifecycle, StartAndStopTheListenerAndTheSidecar) {
  testing::TempHome home;
  testing::EventRecorder app;
  const int port = free_loopback_port();
  auto state = make_daemon_state(home, record_on(port));
  // The padded command has to be trimmed before it can run. The numbers 7 and 2 sit among strings
  // to show that values of another kind do not stop the start. The argument 300 keeps the process
  // alive well past the checks below.
  Json weixin{{"enabled", true},
              {"autoStartSidecar", true},
              {"sidecarCommand", "  /bin/sleep "},
              {"sidecarArgs", Json::array({"300", 7})},
              {"sidecarEnv", {{"A", "1"}, {"B", 2}}}};
  auto started = call_daemon_channel(app, *state, "assistant:daemon-start", Json{{"weixin", weixin}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["listening"], true);
  EXPECT_EQ((*started)["lastError"], kDaemonRunning);
  EXPECT_EQ((*started)["lockState"], "owner");
  EXPECT_EQ((*started)["weixin"]["sidecarRunning"], true);
  const auto pid = (*started)["weixin"]["sidecarPid"].get<std::uint32_t>();
  EXPECT_TRUE(process_alive(pid));
  EXPECT_TRUE(port_accepts(port));
  auto logs = app.payloads_of("assistant:daemon-log");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0]["message"], "assistant daemon listening on http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(logs[0]["level"], "info");
  EXPECT_EQ(app.payloads_of("assistant:daemon-status").size(), 1u);

  // A second start binds nothing new and starts no second sidecar.
  auto again = call_daemon_channel(app, *state, "assistant:daemon-start");
  ASSERT_TRUE(again) << again.error();
  // This call sends no Weixin settings, so the sidecar still being reported with the same pid also
  // shows that the first call's settings were kept.
  EXPECT_EQ((*again)["weixin"]["sidecarPid"], pid);

  auto stopped = call_daemon_channel(app, *state, "assistant:daemon-stop");
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["listening"], false);
  // Stopping also switches the daemon off, and a disabled daemon is not started by
  // `ensure_assistant_daemon_running`.
  EXPECT_EQ((*stopped)["enabled"], false);
  EXPECT_EQ((*stopped)["lastError"], kDaemonStopped);
  EXPECT_EQ((*stopped)["weixin"]["sidecarRunning"], false);
  // The key is left out altogether once no sidecar runs, so readers must test for its presence.
  EXPECT_FALSE((*stopped)["weixin"].contains("sidecarPid"));
  EXPECT_FALSE(port_accepts(port));
  EXPECT_FALSE(process_alive(pid));  // killed and reaped, no zombie left
  EXPECT_FALSE(daemon_slot_filled(*state));
  auto last_log = app.payloads_of("assistant:daemon-log").back();
  EXPECT_EQ(last_log["message"], "assistant daemon stopped");

  // Stopping again answers the same stopped status with another event.
  const auto events_before = app.payloads_of("assistant:daemon-status").size();
  ASSERT_TRUE(call_daemon_channel(app, *state, "assistant:daemon-stop"));
  EXPECT_EQ(app.payloads_of("assistant:daemon-status").size(), events_before + 1);
}

TEST(AssistantDaemonLifecycle, AFailedSidecarLeavesTheListenerRunning) {
  testing::TempHome home;
  testing::EventRecorder app;
  auto state = make_daemon_state(home, record_on(free_loopback_port()));
  Json weixin{{"enabled", true}, {"autoStartSidecar", true}, {"sidecarCommand", "/no/such/sidecar"}};
  auto started = call_daemon_channel(app, *state, "assistant:daemon-start", Json{{"weixin", weixin}});
  ASSERT_TRUE(started) << started.error();
  // The same text is expected twice: alone in `lastSidecarError`, and behind a running notice in
  // `lastError`. The start itself still succeeds.
  const std::string failure = "failed to start `/no/such/sidecar`: No such file or directory";
  EXPECT_EQ((*started)["lastError"], "Kestrix assistant daemon is running; sidecar failed: " + failure);
  EXPECT_EQ((*started)["weixin"]["sidecarRunning"], false);
  EXPECT_EQ((*started)["weixin"]["lastSidecarError"], failure);
  EXPECT_EQ((*started)["listening"], true);
  ASSERT_TRUE(call_daemon_channel(app, *state, "assistant:daemon-stop"));
}

TEST(AssistantDaemonChannel, SettingsMergeKeyByKey) {
  testing::TempHome home;
  testing::EventRecorder app;
  auto state = make_daemon_state(home, store::AssistantStateRecord{});
  // A value of the wrong kind or a key it does not take refuses the whole request.
  for (const auto& [payload, error] :
       {std::pair{Json{{"enabled", "yes"}, {"autoStart", false}}, "请求参数 `enabled` 应为布尔值"},
        std::pair{Json{{"port", 8080.5}}, "请求参数 `port` 应为整数"}}) {
    auto refused = call_daemon_channel(app, *state, "assistant:daemon-set-config", payload);
    ASSERT_FALSE(refused) << payload;
    EXPECT_EQ(refused.error().message(), error);
  }
  // The first refused payload also held a valid `autoStart` of false. Finding it still true shows
  // that nothing is applied until the whole request has passed.
  EXPECT_TRUE(stored_daemon_record(*state).auto_start);
  EXPECT_TRUE(app.payloads_of("assistant:daemon-status").empty());
  auto merged = call_daemon_channel(app, *state, "assistant:daemon-set-config",
                                    Json{{"host", "   "},
                                         {"autoStart", false},
                                         {"feishu", nullptr},
                                         {"weixin", {{"enabled", true}}}});
  ASSERT_TRUE(merged) << merged.error();
  auto stored = stored_daemon_record(*state);
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(stored.port, 31937);
  EXPECT_EQ(stored.host, "127.0.0.1");
  EXPECT_FALSE(stored.auto_start);
  EXPECT_TRUE(stored.feishu.is_null());
  EXPECT_EQ(stored.weixin, Json({{"enabled", true}}));
  EXPECT_EQ(app.payloads_of("assistant:daemon-status").size(), 1u);

  // The port is stored just as sent, while the host loses its surrounding spaces: " ::1 " becomes
  // "::1".
  ASSERT_TRUE(call_daemon_channel(app, *state, "assistant:daemon-set-config", Json{{"port", -1}, {"host", " ::1 "}}));
  EXPECT_EQ(stored_daemon_record(*state).port, -1);
  EXPECT_EQ(stored_daemon_record(*state).host, "::1");

  // "assistant:daemon-statusx" extends a real channel name by one letter, so matching on a prefix
  // would wrongly claim it.
  for (const char* channel : {"assistant:daemon-statusx", "assistant:other", "chat:send-message"}) {
    auto outcome = handle_assistant_daemon_channel(app, *state, ChannelCall(channel, nullptr, ChannelCaller::front_end));
    EXPECT_TRUE(outcome.is_not_mine()) << channel;
  }
  auto agent_start = handle_assistant_daemon_channel(
      app, *state, ChannelCall("assistant:daemon-start", Json::object(), ChannelCaller::agent));
  ASSERT_TRUE(agent_start.is_error());
  EXPECT_EQ(agent_start.error_text(), kNeedsTheUser);
  // This channel lies outside the "assistant:" names yet is answered by the same handler, and the
  // unexpected payload key does not refuse it.
  auto summary = call_daemon_channel(app, *state, "background-workers:get-pool-state", Json{{"anything", 1}});
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(summary->is_object());
}

TEST(AssistantDaemonChannel, WeixinLoginStartThenWaitFindsTheSidecarState) {
  testing::TempHome home;
  testing::EventRecorder app;
  auto state = make_daemon_state(home, store::AssistantStateRecord{});

  // Waiting before any login has started is a normal answer: not connected, with an empty
  // `stateDir`.
  auto waiting = call_daemon_channel(app, *state, "assistant:daemon-weixin-login-wait");
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ((*waiting)["connected"], false);
  EXPECT_EQ((*waiting)["stateDir"], "");

  auto started = call_daemon_channel(app, *state, "assistant:daemon-weixin-login-start");
  ASSERT_TRUE(started) << started.error();
  const std::string state_dir = (*started)["stateDir"];
  EXPECT_EQ(state_dir, (home.data() / "Vantor").string() + "/assistant/weixin");
  EXPECT_TRUE((*started)["sessionKey"].get<std::string>().starts_with("wx-login-"));
  EXPECT_EQ((*started)["qrcodeUrl"], "vantor://assistant/weixin-login/" + (*started)["sessionKey"].get<std::string>());

  // The login file sits one folder below `stateDir` and mixes `account_id` with `userId`, so the
  // search must descend into subfolders and accept both spellings.
  std::filesystem::create_directories(state_dir + "/bot");
  std::ofstream(state_dir + "/bot/login.json") << R"({"account_id":"wx-acc","userId":"u-1","token":"sidecar-tok"})";
  auto found = call_daemon_channel(app, *state, "assistant:daemon-weixin-login-wait");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, Json({{"accountId", "wx-acc"},
                          {"connected", true},
                          {"message", "检测到微信 sidecar 登录状态。"},
                          {"stateDir", state_dir},
                          {"success", true},
                          {"userId", "u-1"}}));
  auto weixin = stored_daemon_record(*state).weixin;
  EXPECT_EQ(weixin["availableAccountIds"], Json::array({"wx-acc"}));
  EXPECT_EQ(weixin["connected"], true);
  // The login is split in two: the account id goes into the stored record, while the token can be
  // read only through the credential store.
  EXPECT_FALSE(weixin.contains("token"));
  EXPECT_EQ(listener::read_channel_credential(*state, stored_daemon_record(*state), "weixin", "token"),
            std::optional<std::string>("sidecar-tok"));
}

TEST(AssistantDaemonCredentials, AStoredDocumentsCredentialsMoveToTheCredentialStore) {
  testing::TempHome home;
  store::AssistantStateRecord record;
  record.feishu = Json{{"appSecret", "fs-secret"}, {"enabled", true}};
  record.relay = Json{{"authToken", "relay-tok"}, {"enabled", true}};
  // Neither value is a usable credential, one being blank and the other a number. Both keys are
  // still removed from the record, and the blank one later reads back as absent.
  record.weixin = Json{{"authToken", "  "}, {"token", 5}};
  const auto folder = home.data() / "Vantor";
  // Works on the folder and record directly, before any state exists. The state made afterwards
  // over the same home finds the moved credentials there.
  ASSERT_TRUE(listener::settle_assistant_channel_credentials(folder, record));
  EXPECT_EQ(record.feishu, Json({{"enabled", true}}));
  EXPECT_EQ(record.relay, Json({{"enabled", true}}));
  EXPECT_EQ(record.weixin, Json::object());

  auto state = make_daemon_state(home, record);
  EXPECT_EQ(listener::read_channel_credential(*state, record, "feishu", "appSecret"),
            std::optional<std::string>("fs-secret"));
  EXPECT_EQ(listener::read_channel_credential(*state, record, "relay", "authToken"),
            std::optional<std::string>("relay-tok"));
  EXPECT_EQ(listener::read_channel_credential(*state, record, "weixin", "authToken"), std::nullopt);
  auto status = assistant_core::assistant_state_value(record);
  EXPECT_EQ(status.dump().find("relay-tok"), std::string::npos);
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon
