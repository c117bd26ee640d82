// A stop the user asks for while a send is still being prepared (its session touched,
// its message scanned and stored, its turn not begun) stops that send: `vantor
// --headless` against a provider on 127.0.0.1 that counts what it is asked. The message
// is a long pasted text, so the work between the session's touch and the turn's begin
// is long enough to stop in on purpose. The stop is a cancel without a session, sent
// over and over from the send's answer on: it names the most recently updated session,
// so the first one that names the send's session was read after the send took it up.
// A stop asked before a send (no turn running) does not stop the send that follows.
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::agent::stop_while_send_prepares_headless {
namespace {

using namespace std::chrono_literals;
using testing::TransportRawServer;

constexpr char kTurnPrompt[] = "You are Vantor, the AI runtime";

bool is_cancel_of(const Json& payload, const std::string& session) {
  return payload.value("eventType", "") == "runtime:checkpoint" && payload.value("sessionId", "") == session &&
         payload.value("payload", Json::object()).value("checkpointType", "") == "chat.cancelled";
}

// The turns' own requests (a session's title may be asked for beside them).
std::vector<testing::RawRequest> turn_requests(const TransportRawServer& provider) {
  std::vector<testing::RawRequest> turns;
  for (const testing::RawRequest& request : provider.requests()) {
    if (request.body.find(kTurnPrompt) != std::string::npos) turns.push_back(request);
  }
  return turns;
}

TEST(StopWhileSendPreparesHeadless, AStopAfterTheSendWasTakenUpStopsItBeforeTheModelIsAsked) {
  TransportRawServer provider({[](int socket, const testing::RawRequest& request) {
    testing::sse_replay({Json{{"choices", {{{"delta", {{"content", "模型的回答"}}}, {"finish_reason", nullptr}}}}}.dump(),
                         Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}.dump(),
                         "[DONE]"})(socket, request);
  }});
  testing::TempHome home;
  testing::write_model_home(home, Json{{"settings",
                                        {{"api_endpoint", provider.base_url() + "/v1"},
                                         {"api_key", "sk-test"},
                                         {"model_name", "stub-model"},
                                         {"ai_model_defaults_initialized_at", "1"}}}});
  testing::HeadlessChild child(home);
  auto send = [&](const std::string& id, const std::string& session, const std::string& message) {
    child.send_line(Json{{"id", id},
                         {"command", "ipc_send"},
                         {"args", {{"channel", "chat:send-message"},
                                   {"payload", {{"sessionId", session}, {"message", message}}}}}}
                        .dump());
  };
  auto turn_done = [&](const std::string& session) {
    return child.wait_for_event("runtime:event", [&](const Json& payload) {
      return payload.value("eventType", "") == "runtime:done" && payload.value("sessionId", "") == session;
    });
  };

  // Some four megabytes of pasted text.
  std::string pasted;
  for (int line = 0; pasted.size() < (std::size_t{4} << 20); ++line) {
    pasted += "第" + std::to_string(line) + "行：这是一段很长的粘贴文字，需要逐字读过。\n";
  }
  send("send-stop", "s-stop", pasted);
  const std::int64_t deadline = monotonic_ms() + 60'000;
  int cancels = 0;
  bool named = false;
  while (!named && monotonic_ms() < deadline) {
    child.send_line(Json{{"id", "cancel-" + std::to_string(++cancels)},
                         {"command", "ipc_send"},
                         {"args", {{"channel", "chat:cancel"}, {"payload", Json::object()}}}}
                        .dump());
    try {
      (void)child.wait_for_event("runtime:event", [](const Json& payload) { return is_cancel_of(payload, "s-stop"); },
                                 5ms);
      named = true;
    } catch (const std::runtime_error&) {
    }
  }
  ASSERT_TRUE(named) << "no cancel named the sent session; " << child.stderr_tail();
  for (int n = 1; n <= cancels; ++n) {
    const std::string id = "cancel-" + std::to_string(n);
    EXPECT_EQ(child.answer(id, 60s), (Json{{"id", id}, {"ok", nullptr}}));
  }
  EXPECT_EQ(child.answer("send-stop", 60s), (Json{{"id", "send-stop"}, {"ok", nullptr}}));
  // The send stores the question and then begins its turn, which meets the stop.
  Json stored;
  for (const std::int64_t settled = monotonic_ms() + 60'000; monotonic_ms() < settled;) {
    stored = child.request("stored", "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "s-stop"}}, 30s);
    if (stored["ok"].is_array() && !stored["ok"].empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(stored["ok"].is_array() && !stored["ok"].empty()) << "the stopped send never stored its question";

  // A stop asked while no turn runs is over once the next message is taken up. That
  // turn is answered in full; a request the stopped one made would have come long before.
  const Json idle_stop =
      child.request("cancel-idle", "ipc_send", Json{{"channel", "chat:cancel"}, {"payload", {{"sessionId", "s-next"}}}},
                    30s);
  EXPECT_EQ(idle_stop, (Json{{"id", "cancel-idle"}, {"ok", nullptr}}));
  send("send-next", "s-next", "再来一条");
  (void)turn_done("s-next");

  // The run state shows the stop; a turn that had forgotten it would show itself
  // processing until its answer was stored.
  Json state;
  for (const std::int64_t settled = monotonic_ms() + 60'000; monotonic_ms() < settled;) {
    state = child.request("state", "ipc_invoke", Json{{"channel", "chat:get-runtime-state"}, {"payload", "s-stop"}},
                          30s);
    if (!state["ok"].value("isProcessing", true)) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(state["ok"].value("isProcessing", true), false) << state;
  EXPECT_EQ(state["ok"].value("cancelRequested", false), true) << state;
  EXPECT_EQ(state["ok"].value("error", Json()), "cancelled") << state;

  // Only the later message asked the model.
  const std::vector<testing::RawRequest> turns = turn_requests(provider);
  ASSERT_EQ(turns.size(), 1u) << "the stopped send asked the model";
  EXPECT_NE(turns[0].body.find("再来一条"), std::string::npos);
  EXPECT_EQ(turns[0].body.find("很长的粘贴文字"), std::string::npos);

  // The question stays, with no answer after it.
  const Json messages =
      child.request("messages", "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "s-stop"}}, 30s);
  ASSERT_TRUE(messages["ok"].is_array()) << messages.dump().substr(0, 500);
  ASSERT_EQ(messages["ok"].size(), 1u);
  EXPECT_EQ(messages["ok"][0].value("role", ""), "user");
  EXPECT_TRUE(messages["ok"][0].value("content", "") == pasted);
  const Json next =
      child.request("next", "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "s-next"}}, 30s);
  ASSERT_TRUE(next["ok"].is_array() && next["ok"].size() == 2u) << next;
  EXPECT_EQ(next["ok"][1].value("content", ""), "模型的回答");

  // Nothing of the stopped send reached the page but the stop itself: not even the start
  // of a round, which the page would show as a new turn that never ends. The stop is no
  // failure.
  for (const Json& event : child.events()) {
    const Json payload = event.value("payload", Json::object());
    if (!payload.is_object() || payload.value("sessionId", "") != "s-stop") continue;
    EXPECT_TRUE(is_cancel_of(payload, "s-stop")) << event.dump();
  }
  EXPECT_EQ(Json(child.events()).dump().find("chat.error"), std::string::npos);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::agent::stop_while_send_prepares_headless
