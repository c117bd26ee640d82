#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::agent::long_stream {
namespace {

namespace fs = std::filesystem;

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

std::string sse_line(const Json& event) { return "data: " + event.dump() + "\n\n"; }

// The answer as one provider streams it, in deltas of `delta_bytes`.
std::string openai_stream(const std::string& answer, std::size_t delta_bytes) {
  const auto chunk = [](const Json& delta, const Json& finish) {
    return sse_line(Json{{"id", "c"},
                         {"object", "chat.completion.chunk"},
                         {"model", "stub-model"},
                         {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}});
  };
  std::string body = chunk(Json{{"role", "assistant"}, {"content", ""}}, nullptr);
  for (std::size_t at = 0; at < answer.size(); at += delta_bytes) {
    body += chunk(Json{{"content", answer.substr(at, delta_bytes)}}, nullptr);
  }
  return body + chunk(Json::object(), "stop") + "data: [DONE]\n\n";
}

std::string anthropic_stream(const std::string& answer, std::size_t delta_bytes) {
  std::string body = sse_line(Json{{"type", "content_block_start"},
                                   {"index", 0},
                                   {"content_block", {{"type", "text"}, {"text", ""}}}});
  for (std::size_t at = 0; at < answer.size(); at += delta_bytes) {
    body += sse_line(Json{{"type", "content_block_delta"},
                          {"index", 0},
                          {"delta", {{"type", "text_delta"}, {"text", answer.substr(at, delta_bytes)}}}});
  }
  body += sse_line(Json{{"type", "content_block_stop"}, {"index", 0}});
  body += sse_line(Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}});
  return body + sse_line(Json{{"type", "message_stop"}});
}

// A long answer streamed in small deltas, as a provider sends a long reply: the turn's
// work per delta must not grow with the text that came before it.
TEST(LongStream, AThreeMebibyteAnswerStreamedInSmallDeltasIsStoredWholeInLinearTime) {
  constexpr std::size_t kAnswerBytes = 3u << 20;
  constexpr std::size_t kDeltaBytes = 100;
  std::string answer;
  answer.reserve(kAnswerBytes);
  for (std::size_t line = 0; answer.size() < kAnswerBytes; ++line) {
    std::string text = "line " + std::to_string(line) + " of a long streamed answer\n";
    answer += text.substr(0, std::min(text.size(), kAnswerBytes - answer.size()));
  }
  struct Case {
    const char* name;
    const char* path;  // names the protocol
    std::string body;
  };
  const Case cases[] = {{"openai-compatible", "/v1", openai_stream(answer, kDeltaBytes)},
                        {"anthropic", "/anthropic", anthropic_stream(answer, kDeltaBytes)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::StubServer model;
    model.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(c.body, "text/event-stream");
    });
    model.start();
    testing::TempHome home;
    seed_home(home, model.base_url() + c.path);
    testing::HeadlessChild child(home);

    const auto started = std::chrono::steady_clock::now();
    child.request(1, "ipc_send",
                  Json{{"channel", "chat:send-message"},
                       {"payload", {{"sessionId", "session-long"}, {"message", "写长一点"}}}});
    bool done = false;
    std::vector<std::string> delta_lines;
    const auto deadline = started + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_line(std::chrono::milliseconds(500));
      if (!line) continue;
      if (line->find("\"runtime:done\"") != std::string::npos) done = true;
      ASSERT_EQ(line->find("chat.error"), std::string::npos) << line->substr(0, 2000);
      if (line->find("\"runtime:text-delta\"") != std::string::npos) delta_lines.push_back(std::move(*line));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(done);

    // The front end sees the answer as one text delta per fragment, in order, and the
    // fragments join to the whole answer.
    std::string joined;
    std::size_t deltas = 0;
    for (const std::string& line : delta_lines) {
      const Json event = Json::parse(line);
      const Json& envelope = event["payload"];
      if (envelope.value("sessionId", "") != "session-long" || envelope["payload"].value("stream", "") != "response") {
        continue;
      }
      joined += envelope["payload"]["content"].get<std::string>();
      ++deltas;
    }
    EXPECT_EQ(deltas, (answer.size() + kDeltaBytes - 1) / kDeltaBytes);
    EXPECT_TRUE(joined == answer) << joined.size() << " of " << answer.size() << " bytes";
    // The whole turn takes 1.3 to 2.2 seconds here (the stub sends the body in about
    // 10 ms; what is left is the work of each of the 31,500 deltas and the saves at the
    // end); five seconds leaves room for a loaded machine. Copying the whole partial
    // answer at every delta took fifteen and more.
    EXPECT_LT(took, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    // The exchange is saved as the turn ends; it is asked for until it is there.
    bool stored = false;
    Json messages;
    for (int id = 2; !stored && std::chrono::steady_clock::now() < deadline; ++id) {
      messages = child.request(id, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "session-long"}},
                               std::chrono::seconds(30));
      for (const Json& message : messages.value("ok", Json::array())) {
        stored = stored || (message.value("role", "") == "assistant" && message.value("content", Json()) == answer);
      }
      if (!stored) child.read_line(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(stored) << messages.dump().substr(0, 2000);
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }
}

}  // namespace
}  // namespace vantor::agent::long_stream
