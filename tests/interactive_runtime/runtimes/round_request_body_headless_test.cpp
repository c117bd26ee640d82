// The request bodies of a chat turn of several tool rounds, driven through
// `vantor --headless` against a loopback OpenAI-compatible model: every body is the
// compact JSON text of its own value, each round carries the previous round's messages
// unchanged plus the new ones, and the bodies are byte for byte what the program sent
// before its rounds reused earlier work. The fixture keeps each recorded body's length
// and SHA-256 (the test's temporary home written as <home>, clock readings as <time>)
// rather than the bodies themselves, which would repeat the whole system prompt and
// tool list in every round and change with any wording of them.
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
#include <openssl/evp.h>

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
      return "# 笔记 " + std::to_string(round) + " NOTE-MARK\n\n\"quoted\" and a back\\slash\ttab\x01 end\n";
    case 1:
      return "Broken bytes \xff\xfe here, then ✓ and emoji 🙂\n";
    default:
      break;
  }
  return "plain note NOTE-MARK " + std::to_string(round) + "\r\nsecond line\n";
}

enum class Protocol { openai, anthropic, gemini };

const char* name_of(Protocol protocol) {
  switch (protocol) {
    case Protocol::anthropic:
      return "anthropic";
    case Protocol::gemini:
      return "gemini";
    case Protocol::openai:
      break;
  }
  return "openai";
}

// The tool results a request carries back: the rounds done. A read that failed (the
// note that is not UTF-8) carries no mark, so results are counted by the calls'
// results of any kind.
int rounds_done(const std::string& body) {
  int count = 0;
  for (const char* marker : {"\"role\":\"tool\"", "\"type\":\"tool_result\"", "\"functionResponse\":"}) {
    for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) ++count;
  }
  return count;
}

std::string events_for(Protocol protocol, int done) {
  const Json arguments{{"path", "notes/n" + std::to_string(done) + ".md"}};
  const std::string id = "call-" + std::to_string(done);
  const std::string lead = done == 2 ? "先读一下 \"下一篇\"" : "";
  const bool more = done < kRounds;
  switch (protocol) {
    case Protocol::gemini: {
      Json parts = Json::array();
      if (!more) parts.push_back(Json{{"text", "读完了"}});
      if (more && !lead.empty()) parts.push_back(Json{{"text", lead}});
      if (more) parts.push_back(Json{{"functionCall", {{"name", "Read"}, {"args", arguments}}}});
      return testing::sse_events(
          {Json{{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}, {"finishReason", "STOP"}}}}}.dump()});
    }
    case Protocol::anthropic: {
      std::vector<std::string> events = {
          Json{{"type", "message_start"}, {"message", {{"id", "m"}, {"role", "assistant"}}}}.dump()};
      if (!more || !lead.empty()) {
        events.push_back(Json{{"type", "content_block_delta"},
                              {"index", 0},
                              {"delta", {{"type", "text_delta"}, {"text", more ? lead : std::string("读完了")}}}}
                             .dump());
      }
      if (more) {
        events.push_back(Json{{"type", "content_block_start"},
                              {"index", 1},
                              {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", "Read"}, {"input", Json::object()}}}}
                             .dump());
        events.push_back(Json{{"type", "content_block_delta"},
                              {"index", 1},
                              {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments.dump()}}}}
                             .dump());
        events.push_back(Json{{"type", "content_block_stop"}, {"index", 1}}.dump());
      }
      events.push_back(Json{{"type", "message_delta"}, {"delta", {{"stop_reason", more ? "tool_use" : "end_turn"}}}}.dump());
      events.push_back(Json{{"type", "message_stop"}}.dump());
      return testing::sse_events(events);
    }
    case Protocol::openai:
      break;
  }
  if (more) {
    return testing::sse_events(
        {Json{{"choices",
               {{{"delta",
                  {{"role", "assistant"},
                   {"content", lead},
                   {"tool_calls",
                    {{{"index", 0}, {"id", id}, {"type", "function"},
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

// "<round> <bytes> <lower-case hex SHA-256>" of one body, as a fixture line.
std::string digest_line(int round, const std::string& body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return std::to_string(round) + " " + std::to_string(body.size()) + " " + hex;
}

// A relative __FILE__ is relative to the build folder, the parent of the folder that
// holds the test program.
fs::path fixture_path(Protocol protocol) {
  fs::path source(__FILE__);
  if (source.is_relative()) source = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
  return fs::weakly_canonical(source).parent_path() / "fixtures" /
         (std::string("round_request_bodies_") + name_of(protocol) + ".digests");
}

TEST(RoundRequestBodyHeadless, EveryRoundSendsTheBytesTheProgramAlwaysSentForIt) {
  for (Protocol protocol : {Protocol::openai, Protocol::anthropic, Protocol::gemini}) {
    SCOPED_TRACE(name_of(protocol));
    std::mutex mutex;
    std::vector<std::string> bodies;
    testing::StubServer model;
    model.server().Post(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("tools")) {
        // The program's own one-shot asks (a title): a plain answer.
        response.set_content(
            Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "标题"}}}, {"finish_reason", "stop"}}}}}
                .dump(),
            "application/json");
        if (body.is_object() && body.value("stream", false)) {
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
      response.set_content(events_for(protocol, rounds_done(request.body)), "text/event-stream");
    });
    model.start();
    testing::TempHome home;
    const std::string path = protocol == Protocol::openai ? "/v1" : protocol == Protocol::anthropic ? "/anthropic" : "/gemini";
    seed_home(home, model.base_url() + path);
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
    EXPECT_EQ(rounds_done(sent.back()), kRounds);

    Json previous;
    for (std::size_t round = 0; round < sent.size(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      const Json body = Json::parse(sent[round]);
      // The bytes are the compact text of the value, members in key order.
      EXPECT_EQ(sent[round], body.dump(-1, ' ', false, Json::error_handler_t::replace));
      if (protocol == Protocol::openai) {
        // The messages after the system prompt start with those of the round before.
        const Json& messages = body["messages"];
        ASSERT_TRUE(messages.is_array());
        EXPECT_EQ(messages[0]["role"], "system");
        if (round > 0) {
          ASSERT_GT(messages.size(), previous.size());
          for (std::size_t i = 1; i < previous.size(); ++i) EXPECT_EQ(messages[i], previous[i]) << i;
        }
        previous = messages;
      }
    }

    std::string recorded_now;
    for (std::size_t round = 0; round < sent.size(); ++round) {
      recorded_now += digest_line(static_cast<int>(round), normalized(sent[round], home)) + "\n";
    }
    const fs::path fixture_file = fixture_path(protocol);
    if (const char* record = std::getenv("VANTOR_RECORD_ROUND_BODIES"); record && std::string(record) == "1") {
      fs::create_directories(fixture_file.parent_path());
      std::ofstream(fixture_file, std::ios::binary) << recorded_now;
      EXPECT_EQ(child.finish(20s), 0);
      continue;
    }
    std::ifstream fixture(fixture_file, std::ios::binary);
    ASSERT_TRUE(fixture) << fixture_file;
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
}

}  // namespace
}  // namespace vantor::interactive_runtime::round_request_body
