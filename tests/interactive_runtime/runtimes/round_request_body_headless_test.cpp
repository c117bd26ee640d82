// The request bodies of a chat turn of several tool rounds, driven through
// `vantor --headless` against a loopback OpenAI-compatible model: every body is the
// compact JSON text of its own value, each round carries the previous round's messages
// unchanged plus the new ones, and the bodies are byte for byte what the program sent
// before its rounds reused earlier work (kept as a recorded fixture, with the test's
// temporary home written as <home>).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime::round_request_body {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 6;

// Notes whose texts need escaping of every kind: quotes, backslashes, control
// characters, text beyond ASCII and a byte sequence that is not UTF-8.
std::string note_text(int round) {
  switch (round % 3) {
    case 0:
      return "# 笔记 " + std::to_string(round) + "\n\n\"quoted\" and a back\\slash\ttab\x01 end\n";
    case 1:
      return "Broken bytes \xff\xfe here, then ✓ and emoji 🙂\n";
    default:
      break;
  }
  return "plain note " + std::to_string(round) + "\r\nsecond line\n";
}

int tool_results(const Json& body) {
  int count = 0;
  if (!body.contains("messages")) return 0;
  for (const Json& message : body["messages"]) {
    if (message.value("role", "") == "tool") ++count;
  }
  return count;
}

std::string events_for(const Json& body) {
  const int done = tool_results(body);
  if (done < kRounds) {
    const Json arguments{{"path", "notes/n" + std::to_string(done) + ".md"}};
    return testing::sse_events(
        {Json{{"choices",
               {{{"delta",
                  {{"role", "assistant"},
                   {"content", done == 2 ? "先读一下 \"下一篇\"" : ""},
                   {"tool_calls",
                    {{{"index", 0}, {"id", "call-" + std::to_string(done)}, {"type", "function"},
                      {"function", {{"name", "Read"}, {"arguments", arguments.dump()}}}}}}}},
                 {"finish_reason", nullptr}}}}}
             .dump(),
         Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(), "[DONE]"});
  }
  return testing::sse_events(
      {Json{{"choices", {{{"delta", {{"role", "assistant"}, {"content", "读完了"}}}, {"finish_reason", nullptr}}}}}.dump(),
       Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}.dump(), "[DONE]"});
}

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  const fs::path workspace = home.home() / ".vantor";
  fs::create_directories(workspace / "notes");
  for (int round = 0; round < kRounds; ++round) {
    std::ofstream(workspace / "notes" / ("n" + std::to_string(round) + ".md"), std::ios::binary) << note_text(round);
  }
  Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The body with what differs from run to run written as fixed words: the temporary
// home, and the system prompt's clock readings (it tells the model the time of each
// round).
std::string normalized(const std::string& body, const testing::TempHome& home) {
  std::string text = replaced(body, home.home().string(), "<home>");
  text = replaced(text, home.config().string(), "<config>");
  static const std::regex stamps(R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})?)");
  static const std::regex epoch(R"(epoch milliseconds\): \d+)");
  return std::regex_replace(std::regex_replace(text, stamps, "<time>"), epoch, "epoch milliseconds): <time>");
}

// A relative __FILE__ is relative to the build folder, the parent of the folder that
// holds the test program.
fs::path fixture_path() {
  fs::path source(__FILE__);
  if (source.is_relative()) source = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
  return fs::weakly_canonical(source).parent_path() / "fixtures" / "round_request_bodies.jsonl";
}

TEST(RoundRequestBodyHeadless, EveryRoundSendsTheBytesTheProgramAlwaysSentForIt) {
  std::mutex mutex;
  std::vector<std::string> bodies;
  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("tools")) {
      // The program's own one-shot asks (a title): a plain answer.
      response.set_content(
          Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "标题"}}}, {"finish_reason", "stop"}}}}}
              .dump(),
          "application/json");
      if (body.value("stream", false)) {
        response.set_content(testing::sse_events({Json{{"choices", {{{"delta", {{"content", "标题"}}},
                                                                      {"finish_reason", "stop"}}}}}
                                                      .dump(),
                                                  "[DONE]"}),
                             "text/event-stream");
      }
      return;
    }
    {
      std::lock_guard lock(mutex);
      bodies.push_back(request.body);
    }
    response.set_content(events_for(body), "text/event-stream");
  });
  model.start();
  testing::TempHome home;
  seed_home(home, model.base_url() + "/v1");
  testing::HeadlessChild child(home);
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"},
                     {"payload", {{"sessionId", "s-body"}, {"message", "读 6 篇笔记"}}}});
  bool done = false;
  std::vector<Json> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    auto event = child.read_message(200ms);
    if (!event) continue;
    seen.push_back(*event);
    const std::string text = event->dump();
    if (text.find("chat.error") != std::string::npos) break;
    done = text.find("runtime:done") != std::string::npos;
  }
  ASSERT_TRUE(done) << Json(seen).dump();
  std::vector<std::string> sent;
  {
    std::lock_guard lock(mutex);
    sent = bodies;
  }
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kRounds + 1));

  Json previous_messages;
  for (std::size_t round = 0; round < sent.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Json body = Json::parse(sent[round]);
    // The bytes are the compact text of the value, members in key order.
    EXPECT_EQ(sent[round], body.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The messages after the system prompt start with those of the round before.
    const Json& messages = body["messages"];
    ASSERT_TRUE(messages.is_array());
    EXPECT_EQ(messages[0]["role"], "system");
    if (round > 0) {
      ASSERT_GT(messages.size(), previous_messages.size());
      for (std::size_t i = 1; i < previous_messages.size(); ++i) EXPECT_EQ(messages[i], previous_messages[i]) << i;
    }
    previous_messages = messages;
  }
  EXPECT_EQ(tool_results(Json::parse(sent.back())), kRounds);

  std::string recorded_now;
  for (const std::string& body : sent) recorded_now += normalized(body, home) + "\n";
  if (const char* record = std::getenv("VANTOR_RECORD_ROUND_BODIES"); record && std::string(record) == "1") {
    fs::create_directories(fixture_path().parent_path());
    std::ofstream(fixture_path(), std::ios::binary) << recorded_now;
    GTEST_SKIP() << "recorded " << fixture_path();
  }
  std::ifstream fixture(fixture_path(), std::ios::binary);
  ASSERT_TRUE(fixture) << fixture_path();
  std::stringstream expected;
  expected << fixture.rdbuf();
  std::istringstream want(expected.str());
  std::istringstream got(recorded_now);
  std::string want_line;
  std::string got_line;
  for (int round = 0; std::getline(want, want_line); ++round) {
    ASSERT_TRUE(std::getline(got, got_line)) << "round " << round << " missing";
    EXPECT_EQ(got_line, want_line) << "round " << round;
  }
  EXPECT_FALSE(std::getline(got, got_line)) << "more rounds than recorded";
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::interactive_runtime::round_request_body
