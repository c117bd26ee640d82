// A streamed answer that stalls or ends without its provider's end event, driven
// through `vantor --headless` against loopback providers: the turn ends with an error
// the user sees, and the half answer is kept, marked as incomplete, never as a
// finished reply.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::interactive_runtime::headless_stream_end {
namespace {

namespace fs = std::filesystem;
using testing::TransportRawServer;

constexpr const char* kIdleVariable = "VANTOR_STREAM_IDLE_TIMEOUT_MS";
constexpr int kIdleMs = 1500;

// Sets the stream idle limit for the children started while it lives.
class ShortIdleLimit {
 public:
  ShortIdleLimit() { ::setenv(kIdleVariable, std::to_string(kIdleMs).c_str(), 1); }
  ~ShortIdleLimit() { ::unsetenv(kIdleVariable); }
};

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

std::string openai_delta(const std::string& text) {
  return Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}}.dump();
}
std::string anthropic_delta(const std::string& text) {
  return Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
      .dump();
}
std::string gemini_part(const std::string& text) {
  return Json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}.dump();
}

// Reads events until one holds `text` or the time is up.
bool wait_for_text(testing::HeadlessChild& child, std::vector<Json>& seen, std::string_view text,
                   std::chrono::milliseconds limit) {
  for (const Json& event : child.events()) {
    if (event.dump().find(text) != std::string::npos) return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(std::chrono::milliseconds(200));
    if (!message) continue;
    seen.push_back(*message);
    if (message->dump().find(text) != std::string::npos) return true;
  }
  return false;
}

struct Case {
  std::string name;
  std::string path;  // names the protocol
  TransportRawServer::Script script;
  std::string error;  // a piece of the error the user sees
};

TEST(HeadlessStreamEnd, AStalledOrCutStreamEndsTheTurnWithAnErrorAndIsNotSavedAsAFinishedAnswer) {
  ShortIdleLimit idle;
  auto released = std::make_shared<std::atomic<bool>>(false);
  const auto refuse_plain_retry = [](int socket, const testing::RawRequest&) {
    TransportRawServer::respond(socket, 400, R"({"error":{"message":"no plain retry here"}})");
  };
  const std::string timed_out = "Operation timed out after " + std::to_string(kIdleMs) + " milliseconds";
  // The OpenAI-compatible road asks once more without streaming after a failed stream;
  // that request needs a server that answers while the stalled one still holds.
  testing::StubServer openai;
  openai.server().Post("/v1/chat/completions", [released](const httplib::Request& request,
                                                          httplib::Response& response) {
    if (request.body.find("\"stream\":true") == std::string::npos) {
      response.status = 400;
      response.set_content(R"({"error":{"message":"no plain retry here"}})", "application/json");
      return;
    }
    response.set_chunked_content_provider("text/event-stream", [released](std::size_t, httplib::DataSink& sink) {
      const std::string events = testing::sse_events({openai_delta("半句"), openai_delta("话")});
      sink.write(events.data(), events.size());
      for (int i = 0; i < 1000 && !released->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sink.done();
      return true;
    });
  });
  openai.start();
  std::vector<Case> cases = {
      {"openai stalls", "", nullptr, timed_out},
      {"anthropic stalls", "/anthropic",
       testing::sse_replay_then_stall({anthropic_delta("半句"), anthropic_delta("话")}, released), timed_out},
      {"anthropic error event", "/anthropic",
       testing::sse_replay({anthropic_delta("半句话"),
                            Json{{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}
                                .dump()}),
       "Overloaded"},
      {"anthropic without message_stop", "/anthropic", testing::sse_replay({anthropic_delta("半句话")}),
       "stream closed before"},
      {"gemini without finishReason", "/gemini", testing::sse_replay({gemini_part("半句话")}),
       "stream closed before"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TransportRawServer> raw;
    if (c.script) raw.emplace(std::vector<TransportRawServer::Script>{c.script, refuse_plain_retry});
    testing::TempHome home;
    seed_home(home, raw ? raw->base_url() + c.path : openai.base_url() + "/v1");
    testing::HeadlessChild child(home);
    std::vector<Json> seen;
    child.request(1, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "s-cut"}, {"message", "讲个故事"}}}});
    // The stalled stubs hold the connection for ten seconds at most; the turn must end
    // well before, soon after the idle limit.
    EXPECT_TRUE(wait_for_text(child, seen, "chat.error", std::chrono::milliseconds(kIdleMs + 6000)))
        << Json(seen).dump();
    bool error_shown = false;
    for (const Json& event : seen) {
      const std::string text = event.dump();
      if (text.find("chat.error") != std::string::npos && text.find(c.error) != std::string::npos) error_shown = true;
    }
    EXPECT_TRUE(error_shown) << Json(seen).dump();
    EXPECT_EQ(Json(seen).dump().find("runtime:done"), std::string::npos) << Json(seen).dump();

    Json state = child.request(2, "ipc_invoke", Json{{"channel", "chat:get-runtime-state"}, {"payload", "s-cut"}});
    EXPECT_EQ(state.dump().find("\"isProcessing\":true"), std::string::npos) << state;
    EXPECT_NE(state.dump().find("半句话"), std::string::npos) << state;
    // The half answer is kept, marked as incomplete with the error, and stays so after
    // a restart.
    auto check_kept = [&](testing::HeadlessChild& reader, int id) {
      Json messages = reader.request(id, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "s-cut"}});
      EXPECT_NE(messages.dump().find("讲个故事"), std::string::npos) << messages;
      std::vector<Json> answers;
      for (const Json& message : messages.value("ok", Json::array())) {
        if (message.value("role", "") == "assistant") answers.push_back(message);
      }
      ASSERT_EQ(answers.size(), 1u) << messages;
      EXPECT_EQ(answers[0]["content"], "半句话") << messages;
      EXPECT_EQ(answers[0]["metadata"]["incomplete"], true) << messages;
      EXPECT_NE(answers[0]["metadata"].value("error", "").find(c.error), std::string::npos) << messages;
    };
    check_kept(child, 3);
    released->store(true);
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
    released->store(false);
    testing::HeadlessChild again(home);
    check_kept(again, 4);
    EXPECT_EQ(again.finish(std::chrono::seconds(20)), 0);
  }
}

}  // namespace
}  // namespace vantor::interactive_runtime::headless_stream_end
