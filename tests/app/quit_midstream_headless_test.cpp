// Quitting while an answer streams keeps what the model had written, marked incomplete,
// as a stream the provider cuts is kept: the end of input and SIGTERM both stop the
// running turn and let it store its answer before the program's last save. Driven
// through `vantor --headless` with a loopback model that never ends its answer.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::app::quit_midstream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TransportRawServer;

constexpr char kQuestion[] = "请写一篇长文：我的问题";
constexpr char kFirstWords[] = "第一段回答，";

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

// The first words of an answer as each protocol streams them, and the path that names it.
struct Protocol {
  const char* name;
  const char* path;
  std::string first_words;
};

Protocol openai() {
  return {"openai", "/v1", Json{{"choices", {{{"delta", {{"content", kFirstWords}}}, {"finish_reason", nullptr}}}}}.dump()};
}
Protocol anthropic() {
  return {"anthropic", "/anthropic",
          Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", kFirstWords}}}}
              .dump()};
}
Protocol gemini() {
  return {"gemini", "/gemini", Json{{"candidates", {{{"content", {{"parts", {{{"text", kFirstWords}}}}}}}}}}.dump()};
}

// Streams the first words, then nothing more until the program hangs up (a minute at
// most); a request that is not streamed (the automatic title) is answered at once.
TransportRawServer::Script endless_answer(std::string first_words) {
  return [first_words](int socket, const testing::RawRequest& request) {
    if (request.body.find("\"stream\":true") == std::string::npos &&
        request.path.find("stream") == std::string::npos) {
      TransportRawServer::respond(socket, 200, R"({"title":"标题"})");
      return;
    }
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, testing::sse_events({first_words}));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{socket, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      if (::recv(socket, buffer, sizeof buffer, 0) <= 0) return;
    }
  };
}

std::string all_events(const testing::HeadlessChild& child, const std::vector<Json>& seen) {
  return Json(child.events()).dump() + Json(seen).dump();
}

TEST(QuitMidStreamHeadless, TheAnswerBeingWrittenIsKeptMarkedIncompleteWhenTheProgramIsQuit) {
  struct Case {
    Protocol protocol;
    bool by_signal;  // SIGTERM, else the end of input
  };
  for (const Case& c : {Case{openai(), false}, Case{openai(), true}, Case{anthropic(), false}, Case{gemini(), true}}) {
    SCOPED_TRACE(std::string(c.protocol.name) + (c.by_signal ? ", SIGTERM" : ", end of input"));
    TransportRawServer model({endless_answer(c.protocol.first_words)});
    testing::TempHome home;
    seed_home(home, model.base_url() + c.protocol.path);
    {
      testing::HeadlessChild child(home);
      const Json send{{"channel", "chat:send-message"},
                      {"payload", {{"sessionId", "s-quit"}, {"message", kQuestion}}}};
      ASSERT_TRUE(child.request(1, "ipc_send", send).contains("ok"));
      std::vector<Json> seen;
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (all_events(child, seen).find(kFirstWords) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        if (auto message = child.read_message(100ms)) seen.push_back(std::move(*message));
      }
      ASSERT_NE(all_events(child, seen).find(kFirstWords), std::string::npos) << all_events(child, seen);

      if (c.by_signal) {
        ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
      }
      // A turn that never stops would hold the exit only for a bounded while; this one
      // stops at once.
      EXPECT_EQ(child.finish(60s), 0);
    }

    testing::HeadlessChild restarted(home);
    const Json answer = restarted.request(
        1, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "s-quit"}}, 30s);
    const Json messages = answer.value("ok", Json());
    if (!messages.is_array() || messages.size() != 2) {
      ADD_FAILURE() << "the question and the answer begun are not both kept: " << answer;
      continue;
    }
    EXPECT_EQ(messages[0].value("role", ""), "user");
    EXPECT_EQ(messages[0].value("content", ""), kQuestion);
    EXPECT_EQ(messages[1].value("role", ""), "assistant");
    EXPECT_EQ(messages[1].value("content", ""), kFirstWords);
    EXPECT_EQ(messages[1].value("metadata", Json::object()).value("incomplete", false), true) << messages[1];
    EXPECT_EQ(restarted.finish(30s), 0);
  }
}

}  // namespace
}  // namespace vantor::app::quit_midstream
