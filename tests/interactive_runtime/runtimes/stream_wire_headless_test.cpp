// Event streams read as their format says, on all three model protocols, driven through
// `vantor --headless` against a loopback provider that writes exactly the bytes asked
// for: any line end (CR LF, LF, a lone CR), a slow stream that keeps sending, thinking
// kept out of the answer, and a body that is no event stream named for what it was.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::interactive_runtime::stream_wire {
namespace {

namespace fs = std::filesystem;
using testing::RawRequest;
using testing::TransportRawServer;

constexpr const char* kIdleVariable = "VANTOR_STREAM_IDLE_TIMEOUT_MS";
constexpr const char* kAnswer = "Hello wörld 😀z";

enum class Protocol { openai, gemini, anthropic };
constexpr Protocol kProtocols[] = {Protocol::openai, Protocol::gemini, Protocol::anthropic};

const char* name_of(Protocol protocol) {
  return protocol == Protocol::gemini ? "gemini" : protocol == Protocol::anthropic ? "anthropic" : "openai";
}
// The endpoint path that names the protocol.
const char* path_of(Protocol protocol) {
  return protocol == Protocol::gemini ? "/gemini" : protocol == Protocol::anthropic ? "/anthropic" : "/v1";
}

// Sets the stream idle limit for the children started while it lives.
class IdleLimit {
 public:
  explicit IdleLimit(int ms) { ::setenv(kIdleVariable, std::to_string(ms).c_str(), 1); }
  ~IdleLimit() { ::unsetenv(kIdleVariable); }
};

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

// The event payloads of an answer of two text pieces, ended as the protocol ends one.
std::vector<std::string> answer_events(Protocol protocol, const std::string& first, const std::string& second) {
  switch (protocol) {
    case Protocol::gemini:
      return {Json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", first}}}}}}}}}}.dump(),
              Json{{"candidates",
                    {{{"content", {{"role", "model"}, {"parts", {{{"text", second}}}}}}, {"finishReason", "STOP"}}}}}
                  .dump()};
    case Protocol::anthropic: {
      auto delta = [](const std::string& text) {
        return Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
            .dump();
      };
      return {Json{{"type", "message_start"}, {"message", {{"id", "m"}, {"role", "assistant"}}}}.dump(), delta(first),
              delta(second), Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}.dump(),
              Json{{"type", "message_stop"}}.dump()};
    }
    case Protocol::openai:
      break;
  }
  auto delta = [](const std::string& text, Json finish) {
    return Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", finish}}}}}.dump();
  };
  return {delta(first, nullptr), delta(second, "stop"), "[DONE]"};
}

// The events as one body with `line_end` after every line.
std::string stream_body(const std::vector<std::string>& payloads, const std::string& line_end) {
  std::string body;
  for (const std::string& payload : payloads) body += "data: " + payload + line_end + line_end;
  return body;
}

// A streamed request gets `stream(socket)`; the OpenAI-compatible road's one request
// without streaming, asked after a failed stream, is refused, so only the stream can
// give the answer.
TransportRawServer::Script streamed_only(std::function<void(int)> stream) {
  return [stream](int socket, const RawRequest& request) {
    if (request.path.find("/chat/completions") != std::string::npos &&
        request.body.find("\"stream\":true") == std::string::npos) {
      TransportRawServer::respond(socket, 400, R"({"error":{"message":"no plain retry here"}})");
      return;
    }
    stream(socket);
  };
}

struct TurnOutcome {
  std::vector<Json> events;
  bool done = false;
  std::string error;              // the chat.error event's text, when one came
  std::string stored_answer;      // the assistant message the session kept
  std::vector<std::string> thoughts;
};

std::string find_error(const Json& value) {
  const std::string text = value.dump();
  if (text.find("chat.error") == std::string::npos) return {};
  return text;
}

// Sends one message and waits until the turn is done or has failed.
TurnOutcome run_turn(const std::string& endpoint, std::chrono::seconds limit = std::chrono::seconds(60)) {
  testing::TempHome home;
  seed_home(home, endpoint);
  testing::HeadlessChild child(home);
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "s-wire"}, {"message", "hi"}}}});
  TurnOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!outcome.done && outcome.error.empty() && std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(std::chrono::milliseconds(200));
    if (!message) continue;
    outcome.events.push_back(*message);
    const std::string text = message->dump();
    if (text.find("\"runtime:done\"") != std::string::npos) outcome.done = true;
    outcome.error = find_error(*message);
    if (text.find("runtime:text-delta") != std::string::npos) {
      const Json payload = message->value("/payload/payload"_json_pointer, Json::object());
      if (payload.is_object() && payload.value("stream", "") == "thought") {
        outcome.thoughts.push_back(payload.value("content", ""));
      }
    }
  }
  Json messages = child.request(2, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "s-wire"}});
  for (const Json& message : messages.value("ok", Json::array())) {
    if (message.value("role", "") == "assistant") outcome.stored_answer = message.value("content", "");
  }
  EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  return outcome;
}

// Every line end the format allows, a CR LF cut between two writes included, gives the
// whole answer on every protocol.
TEST(StreamWireHeadless, EveryLineEndOfTheFormatIsReadOnEveryProtocol) {
  for (Protocol protocol : kProtocols) {
    for (const std::string line_end : {"\r", "\r\n", "\n"}) {
      SCOPED_TRACE(std::string(name_of(protocol)) + (line_end == "\r" ? " CR" : line_end == "\n" ? " LF" : " CRLF"));
      const std::string body = stream_body(answer_events(protocol, "Hello wö", "rld 😀z"), line_end);
      TransportRawServer raw({streamed_only([body](int socket) {
        TransportRawServer::start_stream(socket);
        // Written in two pieces, the second starting right after a CR.
        const std::size_t cut = body.find('\r') == std::string::npos ? body.size() / 2 : body.find('\r') + 1;
        TransportRawServer::send_all(socket, body.substr(0, cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TransportRawServer::send_all(socket, body.substr(cut));
      })});
      const TurnOutcome outcome = run_turn(raw.base_url() + path_of(protocol));
      EXPECT_TRUE(outcome.done) << outcome.error << Json(outcome.events).dump().substr(0, 2000);
      EXPECT_EQ(outcome.stored_answer, kAnswer);
    }
  }
}

// A stream that keeps sending, a byte at a time with pauses shorter than the idle limit
// but together much longer, is read to its end; only silence ends it.
TEST(StreamWireHeadless, ASlowStreamThatKeepsSendingIsNotEndedAsIdle) {
  constexpr int kIdleMs = 1500;
  IdleLimit idle(kIdleMs);
  // The three protocols side by side, each with its own provider and program. Their
  // homes end in any order, so the last to put back the environment may put back another
  // run's removed folders; this home, ended last, puts back the test's own.
  const testing::TempHome environment_keeper;
  std::vector<std::thread> runs;
  for (Protocol protocol : kProtocols) {
    runs.emplace_back([protocol] {
      SCOPED_TRACE(name_of(protocol));
      const std::string body = stream_body(answer_events(protocol, "Hello wö", "rld 😀z"), "\n");
      TransportRawServer raw({streamed_only([body](int socket) {
        TransportRawServer::start_stream(socket);
        // The second event's first bytes one by one, 400 ms apart: about 3.6 s without a
        // finished line, more than twice the idle limit, before the answer's end.
        const std::size_t slow_from = body.find("data: ", 1);
        TransportRawServer::send_all(socket, body.substr(0, slow_from));
        for (std::size_t i = 0; i < 9; ++i) {
          TransportRawServer::send_all(socket, body.substr(slow_from + i, 1));
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        TransportRawServer::send_all(socket, body.substr(slow_from + 9));
      })});
      const TurnOutcome outcome = run_turn(raw.base_url() + path_of(protocol));
      EXPECT_TRUE(outcome.done) << outcome.error;
      EXPECT_EQ(outcome.stored_answer, kAnswer);
    });
  }
  for (std::thread& run : runs) run.join();
}

// Gemini's thinking comes as text parts marked "thought": shown as thought, never stored
// as the answer.
TEST(StreamWireHeadless, GeminiThoughtPartsAreShownAsThoughtAndKeptOutOfTheAnswer) {
  const std::string thought = "**Thinking** 🤔";
  std::vector<std::string> events = answer_events(Protocol::gemini, "Hello wö", "rld 😀z");
  events.insert(events.begin(),
                Json{{"candidates", {{{"content", {{"role", "model"},
                                                   {"parts", {{{"text", thought}, {"thought", true}}}}}}}}}}
                    .dump());
  const std::string body = stream_body(events, "\n");
  TransportRawServer raw({streamed_only([body](int socket) {
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, body);
  })});
  const TurnOutcome outcome = run_turn(raw.base_url() + "/gemini");
  ASSERT_TRUE(outcome.done) << outcome.error;
  EXPECT_EQ(outcome.stored_answer, kAnswer);
  EXPECT_EQ(outcome.thoughts, std::vector<std::string>({thought}));
  for (const Json& event : outcome.events) {
    const std::string text = event.dump();
    if (text.find("\"response\"") != std::string::npos) EXPECT_EQ(text.find("Thinking"), std::string::npos) << text;
  }
}

// Thinking arrives in fragments whose spaces sit at their ends ("Let me " + "run it."):
// each fragment is shown as it came, a lone space included, so the joined thought reads
// as the model wrote it; only a fragment with no text at all is dropped.
TEST(StreamWireHeadless, ThoughtFragmentsKeepTheSpacesBetweenTheirWords) {
  const std::vector<std::string> fragments = {"Let me ", "run it.", " ", "\nThen  ", "answer."};
  auto openai_events = [&] {
    auto reasoning = [](const std::string& key, const Json& value) {
      return Json{{"choices", {{{"delta", {{key, value}}}, {"finish_reason", nullptr}}}}}.dump();
    };
    std::vector<std::string> events = {reasoning("reasoning_content", fragments[0]),
                                       reasoning("reasoning_content", ""),
                                       reasoning("reasoning", fragments[1]),
                                       reasoning("reasoning_content", fragments[2]),
                                       reasoning("reasoning_details", Json::array({{{"text", fragments[3]}},
                                                                                   {{"content", fragments[4]}}}))};
    for (const std::string& event : answer_events(Protocol::openai, "Hello wö", "rld 😀z")) events.push_back(event);
    return events;
  };
  auto gemini_events = [&] {
    std::vector<std::string> events;
    for (const std::string& fragment : fragments) {
      events.push_back(Json{{"candidates", {{{"content", {{"role", "model"},
                                                          {"parts", {{{"text", fragment}, {"thought", true}}}}}}}}}}
                           .dump());
    }
    for (const std::string& event : answer_events(Protocol::gemini, "Hello wö", "rld 😀z")) events.push_back(event);
    return events;
  };
  for (Protocol protocol : {Protocol::openai, Protocol::gemini}) {
    SCOPED_TRACE(name_of(protocol));
    const std::string body = stream_body(protocol == Protocol::gemini ? gemini_events() : openai_events(), "\n");
    TransportRawServer raw({streamed_only([body](int socket) {
      TransportRawServer::start_stream(socket);
      TransportRawServer::send_all(socket, body);
    })});
    const TurnOutcome outcome = run_turn(raw.base_url() + path_of(protocol));
    ASSERT_TRUE(outcome.done) << outcome.error;
    EXPECT_EQ(outcome.stored_answer, kAnswer);
    EXPECT_EQ(outcome.thoughts, fragments);
  }
}

// The same rule when the answer comes without streaming, after a stream that broke: the
// thought is made of the answer's reasoning pieces as they were sent.
TEST(StreamWireHeadless, AnAnswerWithoutStreamingJoinsItsThoughtPiecesAsSent) {
  const Json plain = {{"choices",
                       {{{"message",
                          {{"role", "assistant"},
                           {"content", kAnswer},
                           {"reasoning_details", Json::array({{{"text", "Let me "}}, {{"text", "run it."}},
                                                              {{"text", " "}}, {{"text", "Done."}}})}}},
                         {"finish_reason", "stop"}}}}};
  TransportRawServer raw({[plain](int socket, const RawRequest& request) {
    if (request.body.find("\"stream\":true") != std::string::npos) {
      TransportRawServer::start_stream(socket);  // and closed at once: a stream cut before its first event
      return;
    }
    TransportRawServer::respond(socket, 200, plain.dump());
  }});
  const TurnOutcome outcome = run_turn(raw.base_url() + "/v1");
  ASSERT_TRUE(outcome.done) << outcome.error;
  EXPECT_EQ(outcome.stored_answer, kAnswer);
  EXPECT_EQ(outcome.thoughts, std::vector<std::string>({"Let me run it. Done."}));
}

// A 200 answer that is an HTML page or a gzip body instead of an event stream ends the
// turn with an error that says what came: its content type and first bytes.
TEST(StreamWireHeadless, ABodyThatIsNoEventStreamIsNamedForWhatItWas) {
  const std::string html =
      "<!DOCTYPE html>\n<html><head><title>Sign in to the proxy</title></head><body>" + std::string(400, 'x') +
      "</body></html>";
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00", 17);
  struct Case {
    Protocol protocol;
    std::string content_type;
    std::string body;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {Protocol::openai, "text/html; charset=utf-8", html, {"text/html; charset=utf-8", "<!DOCTYPE html> <html><head>"}},
      {Protocol::gemini, "text/html", html, {"text/html", "Sign in to the proxy", "..."}},
      {Protocol::anthropic, "application/octet-stream", gzip, {"application/octet-stream", "\\x1f\\x8b\\x08"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.protocol));
    TransportRawServer raw({streamed_only([c](int socket) { TransportRawServer::respond(socket, 200, c.body, c.content_type); })});
    const TurnOutcome outcome = run_turn(raw.base_url() + path_of(c.protocol));
    EXPECT_FALSE(outcome.done);
    ASSERT_FALSE(outcome.error.empty()) << Json(outcome.events).dump().substr(0, 2000);
    EXPECT_NE(outcome.error.find("not an event stream"), std::string::npos) << outcome.error;
    for (const std::string& piece : c.expected) {
      EXPECT_NE(outcome.error.find(Json(piece).dump().substr(1, Json(piece).dump().size() - 2)), std::string::npos)
          << piece << " in " << outcome.error;
    }
  }
}

// A source that accepts the request and then says nothing holds the turn for the stream's
// idle limit and one request without streaming, limited the same way, not for minutes of
// repeated waits.
TEST(StreamWireHeadless, ASilentSourceHoldsTheTurnForTheIdleLimitAndOneRetryOnly) {
  constexpr int kIdleMs = 1500;
  IdleLimit idle(kIdleMs);
  // Each request is held without a byte (the stream's after its head) until the program
  // gives up on it and closes the connection; the server then takes the next, so every
  // request the program makes is counted.
  const auto silent = [](int socket, const RawRequest& request) {
    if (request.body.find("\"stream\":true") != std::string::npos) TransportRawServer::start_stream(socket);
    char byte = 0;
    for (int i = 0; i < 300; ++i) {
      pollfd entry{socket, POLLIN, 0};
      if (::poll(&entry, 1, 100) > 0 && ::recv(socket, &byte, 1, 0) <= 0) return;
    }
  };
  TransportRawServer raw({silent});
  const auto started = std::chrono::steady_clock::now();
  const TurnOutcome outcome = run_turn(raw.base_url() + "/v1", std::chrono::seconds(40));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  EXPECT_FALSE(outcome.done);
  EXPECT_FALSE(outcome.error.empty()) << "the turn did not end within 40 s";
  EXPECT_NE(outcome.error.find("timed out"), std::string::npos) << outcome.error;
  EXPECT_NE(outcome.error.find("provider fallback failed"), std::string::npos) << outcome.error;
  // The stream and one plain request: two connections, about 1.5 s + 2 s; a loaded
  // machine may add a few seconds, a retry loop would add far more.
  EXPECT_EQ(raw.connections(), 2);
  EXPECT_LT(waited, std::chrono::seconds(20)) << waited.count() << " ms";
}

}  // namespace
}  // namespace vantor::interactive_runtime::stream_wire
