// A chat turn the user stops while its answer streams, driven through `vantor
// --headless` against loopback providers of each protocol: the stop is no failure (no
// error event, nothing kept as an answer), the session says it was cancelled, and its
// next message is answered as usual.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::interactive_runtime::headless_cancel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TransportRawServer;

// A home whose chat route is `endpoint`; the protocol follows from its path.
void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string openai_delta(const std::string& text, const Json& finish = nullptr) {
  return Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", finish}}}}}.dump();
}
std::string anthropic_delta(const std::string& text) {
  return Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
      .dump();
}
std::string gemini_part(const std::string& text, const Json& finish = nullptr) {
  Json candidate{{"content", {{"parts", {{{"text", text}}}}}}};
  if (!finish.is_null()) candidate["finishReason"] = finish;
  return Json{{"candidates", {candidate}}}.dump();
}

// A raw-server script that streams these events, then sends nothing more and notes
// when the program closes the connection (twenty seconds at most).
TransportRawServer::Script stall_until_hung_up(std::vector<std::string> payloads,
                                               std::shared_ptr<std::atomic<bool>> hung_up) {
  return [payloads = std::move(payloads), hung_up](int socket, const testing::RawRequest&) {
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, testing::sse_events(payloads));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{socket, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      if (::recv(socket, buffer, sizeof buffer, 0) <= 0) {
        hung_up->store(true);
        return;
      }
    }
  };
}

struct Protocol {
  std::string name;
  std::string path;                       // names the protocol
  std::vector<std::string> half_answer;   // streamed before the provider stalls
  std::vector<std::string> whole_answer;  // "好的。" to its protocol's end
};

// Every event the child sent so far: those read while waiting for an answer, then
// those read into `seen`.
std::string all_events(const testing::HeadlessChild& child, const std::vector<Json>& seen) {
  return Json(child.events()).dump() + Json(seen).dump();
}

// Reads messages into `seen` until one holds `text` or the time is up.
bool wait_for_text(testing::HeadlessChild& child, std::vector<Json>& seen, std::string_view text,
                   std::chrono::milliseconds limit) {
  if (all_events(child, seen).find(text) != std::string::npos) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(200ms);
    if (!message) continue;
    seen.push_back(*message);
    if (message->dump().find(text) != std::string::npos) return true;
  }
  return false;
}

Json ok_of(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

TEST(HeadlessCancel, AStoppedTurnIsNoFailureKeepsNothingAndTheNextMessageIsAnswered) {
  const std::vector<Protocol> protocols = {
      {"openai", "/v1", {openai_delta("半句")}, {openai_delta("好的。"), openai_delta("", "stop"), "[DONE]"}},
      {"anthropic",
       "/anthropic",
       {anthropic_delta("半句")},
       {anthropic_delta("好的。"),
        Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}.dump(),
        Json{{"type", "message_stop"}}.dump()}},
      {"gemini", "/gemini", {gemini_part("半句")}, {gemini_part("好的。", "STOP")}},
  };
  for (const Protocol& protocol : protocols) {
    SCOPED_TRACE(protocol.name);
    // The first answer stalls after its first words until the program hangs up (twenty
    // seconds at most); every later one is whole.
    auto hung_up = std::make_shared<std::atomic<bool>>(false);
    TransportRawServer provider({stall_until_hung_up(protocol.half_answer, hung_up),
                                 testing::sse_replay(protocol.whole_answer)});
    testing::TempHome home;
    seed_home(home, provider.base_url() + protocol.path);
    testing::HeadlessChild child(home);
    std::vector<Json> seen;

    const Json send{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "s-stop"}, {"message", "讲个故事"}}}};
    ASSERT_TRUE(child.request(1, "ipc_send", send).contains("ok"));
    ASSERT_TRUE(wait_for_text(child, seen, "半句", 30s)) << all_events(child, seen);
    const Json cancel{{"channel", "chat:cancel"}, {"payload", {{"sessionId", "s-stop"}}}};
    ASSERT_TRUE(child.request(2, "ipc_send", cancel).contains("ok"));
    EXPECT_TRUE(wait_for_text(child, seen, "chat.cancelled", 30s)) << all_events(child, seen);

    // The stop reaches the request: the program hangs up on the provider.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!hung_up->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(hung_up->load()) << "the stopped turn's request stayed open";
    int id = 3;
    Json state = ok_of(child, id++, "chat:get-runtime-state", "s-stop");
    EXPECT_EQ(state.value("isProcessing", true), false) << state;
    EXPECT_EQ(state.value("error", Json()), "cancelled") << state;

    // A message in another session is answered; by then the stopped turn's own end has
    // long been reported, had it been reported as a failure.
    Json next = send;
    next["payload"] = {{"sessionId", "s-next"}, {"message", "再来"}};
    ASSERT_TRUE(child.request(id++, "ipc_send", next).contains("ok"));
    EXPECT_TRUE(wait_for_text(child, seen, "chat.response_end", 30s)) << all_events(child, seen);
    const std::string everything = all_events(child, seen);
    EXPECT_EQ(everything.find("chat:error"), std::string::npos) << everything;
    EXPECT_EQ(everything.find("chat.error"), std::string::npos) << everything;

    // The stopped answer is not kept, not even as an incomplete one.
    const Json stopped = ok_of(child, id++, "chat:get-messages", "s-stop");
    ASSERT_TRUE(stopped.is_array()) << stopped;
    for (const Json& message : stopped) EXPECT_NE(message.value("role", ""), "assistant") << stopped;
    EXPECT_NE(stopped.dump().find("讲个故事"), std::string::npos) << stopped;
    EXPECT_NE(ok_of(child, id++, "chat:get-messages", "s-next").dump().find("好的。"), std::string::npos);
    EXPECT_EQ(child.finish(20s), 0);
  }
}

}  // namespace
}  // namespace vantor::interactive_runtime::headless_cancel
