/*
 * Runs the application as a headless child against a stub model server and compares its event
 * lines byte for byte with JSON text built here. The temporary home is seeded first, so that the
 * child finds the stub's address and model when it starts. One chat message then makes it request
 * a streamed answer, which the stub writes in pieces cut inside characters. Lines about text are
 * collected until the runtime reports it is done, and are held against a list derived from the
 * same contents.
 */
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::llm_transport::stream_lines {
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

// The finish argument is pasted in as raw JSON, so the default gives a null literal and a string
// must bring its own quotes, as in "\"stop\"".
std::string chunk_event(const std::string& delta_json, const char* finish = "null") {
  return R"(data: {"id":"c","object":"chat.completion.chunk","model":"stub-model","choices":[{"index":0,"delta":)" +
         delta_json + R"(,"finish_reason":)" + finish + "}]}\n\n";
}

std::string content_delta(const std::string& content) { return Json{{"content", content}}.dump(); }

// The line as the front end must see it: the library's compact text of its own value,
// with the envelope's time (which differs from run to run) set to 0.
std::string without_time(const std::string& line) {
  static const std::regex time(R"("timestamp":[0-9]+)");
  return std::regex_replace(line, time, R"("timestamp":0)");
}

// The event lines of a streamed answer are the compact JSON of their events, byte for
// byte: multi-byte characters cut between the provider's writes, characters a JSON text
// must escape, escapes in the provider's own text, a byte that is not UTF-8, blank and
// empty deltas on either side of the text.
TEST(StreamEventLines, EachDeltaIsTheCompactTextOfItsRuntimeAndLegacyEvents) {
  const std::vector<std::string> contents = {
      "  ",
      "Grüße, 世",
      "界! 😀 \"quoted\" back\\slash / tab\t nl\n cr\r ctl\x01 del\x7f </script> \u2028 end",
      "  padded both  \n",
      "\u00e9\U0001F600 escaped by the provider",
      "bad \xEF\xBF\xBD byte",
      "\n\t ",
  };
  // The escaped event and the FF event are written by hand, since dump() would write the
  // characters unescaped and by default throws on invalid UTF-8. The two events with empty content
  // have no entry in contents, because they must produce no line.
  std::vector<std::string> events = {chunk_event(R"({"role":"assistant","content":""})"),
                                     chunk_event(content_delta(contents[0])),
                                     chunk_event(content_delta(contents[1])),
                                     chunk_event(content_delta(contents[2])),
                                     chunk_event(content_delta(contents[3])),
                                     chunk_event(R"({"content":"\u00e9\ud83d\ude00 escaped by the provider"})"),
                                     chunk_event("{\"content\":\"bad \xFF byte\"}"),
                                     chunk_event(content_delta(contents[6])),
                                     chunk_event(R"({"content":""})"),
                                     chunk_event("{}", "\"stop\""),
                                     "data: [DONE]\n\n"};
  std::string body;
  for (const std::string& event : events) body += event;
  // Written in pieces cut inside multi-byte characters.
  std::vector<std::string> pieces;
  std::size_t at = 0;
  // The search resumes after the last cut, so these characters must be listed in the order they
  // appear in the body. Each piece ends after the character's first byte, and the next begins with
  // its remaining bytes; five cuts make six pieces.
  for (const char* cut : {"ü", "ß", "世", "界", "😀"}) {
    const std::size_t found = body.find(cut, at);
    ASSERT_NE(found, std::string::npos) << cut;
    pieces.push_back(body.substr(at, found + 1 - at));
    at = found + 1;
  }
  pieces.push_back(body.substr(at));

  testing::StubServer model;
  model.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/event-stream", [&pieces](std::size_t offset, httplib::DataSink& sink) {
      // The whole body is written in the first call, at offset 0; a later call has nothing to add.
      if (offset != 0) return false;
      for (const std::string& piece : pieces) {
        sink.write(piece.data(), piece.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      sink.done();
      return true;
    });
  });
  model.start();
  testing::TempHome home;
  seed_home(home, model.base_url() + "/v1");
  testing::HeadlessChild child(home);

  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-lines"}, {"message", "hi"}}}});
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // The short read limit brings the loop back to its overall 60 s deadline even when the child
    // prints nothing.
    auto line = child.read_line(std::chrono::milliseconds(500));
    if (!line) continue;
    done = line->find("\"runtime:done\"") != std::string::npos;
    if (line->find("\"runtime:text-delta\"") != std::string::npos ||
        line->find("\"chat:response-chunk\"") != std::string::npos) {
      // The raw line is kept and not parsed, since parsing and dumping it again would hide a
      // difference in escaping or spacing.
      lines.push_back(without_time(*line));
    }
  }
  ASSERT_TRUE(done);

  std::vector<std::string> expected;
  for (const std::string& content : contents) {
    Json envelope = Json::object();
    envelope["eventType"] = "runtime:text-delta";
    envelope["parentRuntimeId"] = nullptr;
    envelope["payload"] = Json{{"content", content}, {"stream", "response"}};
    envelope["runtimeId"] = nullptr;
    envelope["sessionId"] = "session-lines";
    envelope["taskId"] = nullptr;
    envelope["timestamp"] = 0;
    expected.push_back(Json{{"event", "runtime:event"}, {"payload", envelope}}.dump());
    const std::size_t first = content.find_first_not_of(" \t\n\r");
    // Blank content still gives a runtime event but no chat:response-chunk. Two of the seven
    // contents are blank, so twelve lines are expected: seven runtime events and five chunks.
    if (first == std::string::npos) continue;
    // Only the chat:response-chunk text is trimmed: "  padded both  \n" becomes "padded both"
    // there and keeps its spaces in the runtime event.
    const std::string trimmed = content.substr(first, content.find_last_not_of(" \t\n\r") + 1 - first);
    expected.push_back(Json{{"event", "chat:response-chunk"}, {"payload", {{"content", trimmed}}}}.dump());
  }
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::llm_transport::stream_lines
