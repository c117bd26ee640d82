#include <chrono>
#include <fstream>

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
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string chunk_line(const Json& delta, const Json& finish) {
  const Json chunk{{"id", "c"},
                   {"object", "chat.completion.chunk"},
                   {"model", "stub-model"},
                   {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
  return "data: " + chunk.dump() + "\n\n";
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
  std::string body = chunk_line(Json{{"role", "assistant"}, {"content", ""}}, nullptr);
  for (std::size_t at = 0; at < answer.size(); at += kDeltaBytes) {
    body += chunk_line(Json{{"content", answer.substr(at, kDeltaBytes)}}, nullptr);
  }
  body += chunk_line(Json::object(), "stop") + "data: [DONE]\n\n";

  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "text/event-stream");
  });
  model.start();
  testing::TempHome home;
  seed_home(home, model.base_url() + "/v1");
  testing::HeadlessChild child(home);

  const auto started = std::chrono::steady_clock::now();
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-long"}, {"message", "写长一点"}}}});
  bool done = false;
  const auto deadline = started + std::chrono::seconds(120);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    auto line = child.read_line(std::chrono::milliseconds(500));
    if (!line) continue;
    if (line->find("\"runtime:done\"") != std::string::npos) done = true;
    ASSERT_EQ(line->find("chat.error"), std::string::npos) << line->substr(0, 2000);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(done);
  // Linear work stores it in about three seconds on a loaded machine; copying the whole
  // partial answer at every delta takes fifteen and more.
  EXPECT_LT(took, std::chrono::seconds(8))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  Json messages = child.request(2, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "session-long"}},
                                std::chrono::seconds(30));
  bool stored = false;
  for (const Json& message : messages.value("ok", Json::array())) {
    stored = stored || (message.value("role", "") == "assistant" && message.value("content", Json()) == answer);
  }
  EXPECT_TRUE(stored) << messages.dump().substr(0, 2000);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::agent::long_stream
