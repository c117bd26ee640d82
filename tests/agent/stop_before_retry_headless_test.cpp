// A stop the user asks for while the model is still asked stops the turn, also when the
// model's answer is one that makes the turn ask again: `vantor --headless` against a
// provider on 127.0.0.1 whose stream breaks, whose plain answer (which the stop does not
// reach) is held until the stop is in and then refuses the picture the message carries.
// The turn would then ask once more with the picture read by tool instead; the stop
// stands, so it asks no more, keeps no answer and tells the stop.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::agent::stop_before_retry_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TransportRawServer;

// Waits until `flag` is set (`limit` at most); whether it was.
bool wait_until(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return flag.load();
}

TEST(StopBeforeRetryHeadless, AStopWhileTheRefusedRequestIsHeldEndsTheTurnWithoutAskingAgain) {
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  TransportRawServer provider({
      // The stream breaks with an event that is no JSON: the turn asks again without a stream.
      [](int socket, const testing::RawRequest&) {
        TransportRawServer::start_stream(socket);
        TransportRawServer::send_all(socket, "data: {broken\n\n");
      },
      // That request is held until the stop is in, then refuses the picture.
      [held, release](int socket, const testing::RawRequest&) {
        held->store(true);
        (void)wait_until(*release, 20s);
        TransportRawServer::respond(
            socket, 400,
            Json{{"error", {{"message", "this model does not support image input"}, {"type", "invalid_request_error"}}}}
                .dump());
      },
      // Every later request: the next message's, and what a stopped turn that asked once
      // more would be answered.
      [](int socket, const testing::RawRequest& request) {
        const bool next = request.body.find("再来") != std::string::npos;
        testing::sse_replay({Json{{"choices", {{{"delta", {{"content", next ? "第二轮的回答" : "不该有的回答"}}},
                                                {"finish_reason", nullptr}}}}}
                                 .dump(),
                             Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}.dump(),
                             "[DONE]"})(socket, request);
      },
  });
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  testing::write_model_home(home, Json{{"settings",
                                        {{"api_endpoint", provider.base_url() + "/v1"},
                                         {"api_key", "sk-test"},
                                         {"model_name", "stub-model"},
                                         {"ai_model_defaults_initialized_at", "1"}}}});
  testing::HeadlessChild child(home);

  const Json picture{{"name", "dot.png"},
                     {"kind", "image"},
                     {"deliveryMode", "direct-input"},
                     {"inlineDataUrl", "data:image/png;base64,iVBORw0KGgo="}};
  auto send = [&](int id, const std::string& session, const std::string& message, const Json& attachment) {
    Json payload{{"sessionId", session}, {"message", message}};
    if (!attachment.is_null()) payload["attachment"] = attachment;
    child.send_line(
        Json{{"id", id}, {"command", "ipc_send"}, {"args", {{"channel", "chat:send-message"}, {"payload", payload}}}}
            .dump());
  };
  // A runtime event of `session` named `type`, the `nth` one.
  auto wait_for = [&](const std::string& session, const std::string& type, int nth) {
    int seen = 0;
    return child.wait_for_event("runtime:event", [&](const Json& payload) {
      return payload.value("eventType", "") == type && payload.value("sessionId", "") == session && ++seen == nth;
    });
  };
  send(1, "s-stop", "看看这张图", picture);
  ASSERT_TRUE(wait_until(*held, 30s)) << "the turn never asked without a stream; requests: "
                                      << provider.connections() << "\n" << child.stderr_tail();
  const Json cancelled =
      child.request(2, "ipc_send", Json{{"channel", "chat:cancel"}, {"payload", {{"sessionId", "s-stop"}}}}, 30s);
  ASSERT_TRUE(cancelled.contains("ok")) << cancelled;
  (void)child.wait_for_event("runtime:event",
                             [](const Json& payload) { return payload.dump().find("chat.cancelled") != std::string::npos; });
  release->store(true);
  // The turn takes up the refusal: it starts over with the picture read by tool, and
  // there meets the stop before it asks, or announces a round.

  // Another session's message is answered in full meanwhile; a request the stopped turn
  // made would have come long before.
  send(3, "s-next", "再来", nullptr);
  (void)wait_for("s-next", "runtime:done", 1);
  // The turns' own requests: the new session's title may be asked for beside them.
  std::vector<testing::RawRequest> requests;
  std::string bodies;
  for (const testing::RawRequest& request : provider.requests()) {
    bodies += request.body.substr(0, 300) + "\n---\n";
    if (request.body.find("You are Vantor, the AI runtime") != std::string::npos) requests.push_back(request);
  }
  ASSERT_EQ(requests.size(), 3u) << "the stopped turn asked the model again:\n" << bodies;
  EXPECT_NE(requests[2].body.find("再来"), std::string::npos);

  const Json state =
      child.request(4, "ipc_invoke", Json{{"channel", "chat:get-runtime-state"}, {"payload", "s-stop"}}, 30s);
  EXPECT_EQ(state["ok"].value("isProcessing", true), false) << state;
  EXPECT_EQ(state["ok"].value("error", Json()), "cancelled") << state;
  const Json messages =
      child.request(5, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "s-stop"}}, 30s);
  ASSERT_TRUE(messages["ok"].is_array()) << messages;
  for (const Json& message : messages["ok"]) EXPECT_NE(message.value("role", ""), "assistant") << messages;
  const std::string events = Json(child.events()).dump();
  EXPECT_EQ(events.find("不该有的回答"), std::string::npos) << events;
  // The stop is no failure, and the attempt after it announced no round of its own.
  EXPECT_EQ(events.find("chat.error"), std::string::npos) << events;
  int round_starts = 0;
  for (const Json& event : child.events()) {
    const Json payload = event.value("payload", Json::object());
    if (payload.is_object() && payload.value("sessionId", "") == "s-stop" &&
        payload.value("eventType", "") == "runtime:stream-start") {
      ++round_starts;
    }
  }
  EXPECT_EQ(round_starts, 1) << events;
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::agent::stop_before_retry_headless
