// How often a chat turn asks a failing provider again, driven through
// `vantor --headless` against a loopback OpenAI-compatible provider that counts its
// requests: one retry layer, a provider's Retry-After is waited for, and an answer
// that no retry can change (bad key, bad request) is not asked again.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::llm_transport::headless_retry {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// A provider whose n-th streamed chat request (from 0) is answered by
// `answer(n, response)`; it notes when each arrived. Other requests (a session title,
// say) get a plain answer and are not counted.
class CountingProvider {
 public:
  using Answer = std::function<void(int, httplib::Response&)>;
  explicit CountingProvider(Answer answer) {
    server_.server().Post("/v1/chat/completions", [this, answer](const httplib::Request& req, httplib::Response& res) {
      if (req.body.find("\"stream\":true") == std::string::npos) {
        res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"标题"}}]})", "application/json");
        return;
      }
      int index = 0;
      {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(arrivals_.size());
        arrivals_.push_back(Clock::now());
      }
      answer(index, res);
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  std::vector<Clock::time_point> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  testing::StubServer server_;
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
};

void answer_stream(httplib::Response& res, const std::string& text) {
  res.status = 200;
  res.set_content(
      testing::sse_events({Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}}.dump(),
                           Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}.dump(),
                           "[DONE]"}),
      "text/event-stream");
}

void answer_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(Json{{"error", {{"message", message}}}}.dump(), "application/json");
}

// Sends one chat message and reads events until one holds `chat.error` or `done_text`.
std::vector<Json> run_turn(const testing::TempHome& home, std::string_view done_text,
                           std::chrono::milliseconds limit) {
  testing::HeadlessChild child(home);
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "s-retry"}, {"message", "你好"}}}});
  std::vector<Json> seen(child.events().begin(), child.events().end());
  const auto deadline = Clock::now() + limit;
  auto finished = [&] {
    for (const Json& event : seen) {
      const std::string text = event.dump();
      if (text.find("chat.error") != std::string::npos || text.find(done_text) != std::string::npos) return true;
    }
    return false;
  };
  while (!finished() && Clock::now() < deadline) {
    if (auto message = child.read_message(std::chrono::milliseconds(200))) seen.push_back(*message);
  }
  EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  return seen;
}

bool holds(const std::vector<Json>& events, std::string_view a, std::string_view b = {}) {
  for (const Json& event : events) {
    const std::string text = event.dump();
    if (text.find(a) != std::string::npos && text.find(b) != std::string::npos) return true;
  }
  return false;
}

TEST(HeadlessModelRetry, A429IsAskedAgainOnlyAfterItsRetryAfter) {
  CountingProvider provider([](int index, httplib::Response& res) {
    if (index == 0) {
      answer_error(res, 429, "slow down");
      res.set_header("Retry-After", "2");
      return;
    }
    answer_stream(res, "等到了");
  });
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  auto seen = run_turn(home, "等到了", std::chrono::seconds(20));
  EXPECT_TRUE(holds(seen, "等到了")) << Json(seen).dump();
  EXPECT_FALSE(holds(seen, "chat.error")) << Json(seen).dump();
  auto arrivals = provider.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(1900));
}

TEST(HeadlessModelRetry, AServerErrorGetsThreeRequestsAndAnAnswerNoRetryChangesGetsOne) {
  struct Case {
    int status;
    std::size_t requests;
  };
  for (Case c : {Case{500, 3}, Case{401, 1}, Case{400, 1}, Case{403, 1}, Case{404, 1}}) {
    SCOPED_TRACE(c.status);
    const std::string message = "provider says no " + std::to_string(c.status);
    CountingProvider provider([&](int, httplib::Response& res) { answer_error(res, c.status, message); });
    testing::TempHome home;
    seed_home(home, provider.endpoint());
    const auto started = Clock::now();
    auto seen = run_turn(home, "runtime:done", std::chrono::seconds(30));
    // The user sees the provider's own words with the error.
    EXPECT_TRUE(holds(seen, "chat.error", message)) << Json(seen).dump();
    // Give a stray later request time to show up before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(provider.arrivals().size(), c.requests);
    if (c.requests == 1) {
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    }
  }
}

}  // namespace
}  // namespace vantor::llm_transport::headless_retry
