// A chat round whose answer the disk does not take ends with an error that says so, not
// as a done answer: `vantor --headless` against a model played by a stub on 127.0.0.1,
// the session's file turned into a folder while the model answers (a write no file
// permission stops, so it fails for root too). The answer stays in the session and the
// run state; once the folder is gone, the next round's save writes it, and that round
// ends as every round does, and without one the program saves it again by itself soon
// after. A half answer a cut stream left is kept the same way.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "runtime/interactive_recovery.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/transport_raw_server.h"
#include "support/temp_home.h"

namespace vantor::agent::unsaved_answer_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::interactive_recovery::kAnswerNotSavedTitle;

constexpr const char* kSession = "s-unsaved";
constexpr const char* kFirstAnswer = "第一轮的回答，磁盘没有收下";
constexpr const char* kSecondAnswer = "第二轮的回答";

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string openai_chunk(const std::string& text, const Json& finish_reason = nullptr) {
  return Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", finish_reason}}}}}.dump();
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The session file of the sessions folder that holds `text` (not a journal), if any.
std::optional<fs::path> session_file_holding(const fs::path& folder, const std::string& text) {
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    const fs::path& path = entries->path();
    const std::string name = path.filename().string();
    if (!entries->is_regular_file() || !name.ends_with(".jsonl") || name.ends_with(".journal.jsonl")) continue;
    if (read_all(path).find(text) != std::string::npos) return path;
  }
  return std::nullopt;
}

// Puts a folder where the session file holding `question` is, so that the next save
// of the session cannot replace it; the path, or nothing when no file holds it.
std::optional<fs::path> block_session_file(const fs::path& sessions, const std::string& question) {
  std::optional<fs::path> file = session_file_holding(sessions, question);
  if (file) {
    fs::remove(*file);
    fs::create_directories(*file / "in-the-way");
  }
  return file;
}

Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// The runtime envelopes and legacy chat events of one round, read until the round ends:
// its "runtime:done" or a "chat.error" checkpoint.
struct Round {
  Json send_answer;
  std::vector<Json> envelopes;
  std::vector<std::string> legacy;
  std::optional<Json> done;
  std::optional<Json> error;
  std::string streamed;
  std::optional<std::string> response_end;
};

bool ends_round(const Json& envelope) {
  const std::string type = envelope.value("eventType", "");
  if (type == "runtime:done") return true;
  return type == "runtime:checkpoint" && envelope["payload"].value("checkpointType", "") == "chat.error";
}

bool has(const std::vector<std::string>& events, const std::string& name) {
  return std::find(events.begin(), events.end(), name) != events.end();
}

Round run_round(testing::HeadlessChild& child, int& id, const std::string& message) {
  Round round;
  const std::size_t earlier = child.events().size();
  round.send_answer = child.request(++id, "ipc_send",
                                    Json{{"channel", "chat:send-message"},
                                         {"payload", {{"sessionId", kSession}, {"message", message}}}},
                                    30s);
  // Events that came before the send's answer are the round's too.
  std::vector<Json> lines(child.events().begin() + static_cast<std::ptrdiff_t>(earlier), child.events().end());
  const std::int64_t deadline = monotonic_ms() + 60000;
  bool ended = false;
  for (std::size_t seen = 0; !ended && monotonic_ms() < deadline;) {
    if (seen == lines.size()) {
      auto line = child.read_message(500ms);
      if (line) lines.push_back(std::move(*line));
      continue;
    }
    const Json& line = lines[seen++];
    const std::string event = line.value("event", "");
    if (event.starts_with("chat:")) round.legacy.push_back(event);
    if (event != "runtime:event" || !line["payload"].is_object()) continue;
    const Json& envelope = line["payload"];
    if (envelope.value("sessionId", "") != kSession) continue;
    round.envelopes.push_back(envelope);
    const std::string type = envelope.value("eventType", "");
    const Json& payload = envelope["payload"];
    if (type == "runtime:text-delta" && payload.value("stream", "") == "response") {
      round.streamed += payload.value("content", "");
    } else if (type == "runtime:checkpoint" && payload.value("checkpointType", "") == "chat.response_end") {
      round.response_end = payload["payload"].value("content", "");
    } else if (type == "runtime:checkpoint" && payload.value("checkpointType", "") == "chat.error") {
      round.error = payload["payload"];
    } else if (type == "runtime:done") {
      round.done = payload;
    }
    ended = ends_round(envelope);
  }
  // A failure's legacy event follows its checkpoint.
  while (round.error && !has(round.legacy, "chat:error") && monotonic_ms() < deadline) {
    auto line = child.read_message(500ms);
    if (line && line->value("event", "").starts_with("chat:")) round.legacy.push_back(line->value("event", ""));
  }
  return round;
}

// The texts of the session's messages, in order.
std::vector<std::string> message_texts(const Json& messages) {
  std::vector<std::string> texts;
  for (const Json& message : messages) texts.push_back(message.value("role", "") + ":" + message.value("content", ""));
  return texts;
}

// The model of a home whose first streamed answer, to "第一个问题", finds the session file
// that must take it turned into a folder; the second is `kSecondAnswer`. Plain requests
// (titles) are refused.
class RefusedFirstAnswer {
 public:
  explicit RefusedFirstAnswer(const testing::TempHome& home) : sessions_(home.config() / "Vantor" / "sessions") {
    provider_.server().Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
      if (request.body.find("\"stream\":true") == std::string::npos) {
        response.status = 400;
        response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
        return;
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        if (++streamed_requests_ == 1) {
          // The question is on disk by now; the answer's save must rewrite this file.
          blocked_ = block_session_file(sessions_, "第一个问题");
          answer = kFirstAnswer;
        } else {
          answer = kSecondAnswer;
        }
      }
      response.set_content(testing::sse_events({openai_chunk(answer.substr(0, 12)),
                                                openai_chunk(answer.substr(12), "stop"), "[DONE]"}),
                           "text/event-stream");
    });
    provider_.start();
    seed_home(home, provider_.base_url() + "/v1");
  }

  // The session file turned into a folder, once the first answer was asked for.
  std::optional<fs::path> blocked() {
    std::lock_guard lock(mutex_);
    return blocked_;
  }
  const fs::path& sessions() const { return sessions_; }

 private:
  fs::path sessions_;
  std::mutex mutex_;
  int streamed_requests_ = 0;
  std::optional<fs::path> blocked_;
  testing::StubServer provider_;
};

TEST(UnsavedAnswerHeadless, ARoundWhoseAnswerTheDiskRefusesEndsWithThatErrorAndALaterSaveWritesIt) {
  testing::TempHome home;
  RefusedFirstAnswer model(home);
  const fs::path& sessions = model.sessions();

  testing::HeadlessChild child(home);
  int id = 0;
  const Round refused = run_round(child, id, "第一个问题");
  const std::optional<fs::path> blocked = model.blocked();
  ASSERT_TRUE(blocked) << "no session file held the question when the model was asked";
  EXPECT_TRUE(refused.send_answer.contains("ok")) << refused.send_answer;
  // The page saw the whole answer stream in and then whole, and then the error, never
  // a done round.
  EXPECT_EQ(refused.streamed, kFirstAnswer);
  EXPECT_EQ(refused.response_end, std::optional<std::string>(kFirstAnswer)) << Json(refused.envelopes).dump();
  EXPECT_FALSE(refused.done) << Json(refused.envelopes).dump();
  ASSERT_TRUE(refused.error) << Json(refused.envelopes).dump();
  EXPECT_EQ(refused.error->value("title", ""), kAnswerNotSavedTitle) << *refused.error;
  EXPECT_EQ(refused.error->value("message", ""), kAnswerNotSavedTitle) << *refused.error;
  EXPECT_EQ(refused.error->value("category", ""), "persistence") << *refused.error;
  EXPECT_EQ(refused.error->value("sessionId", ""), kSession) << *refused.error;
  EXPECT_TRUE(refused.error->value("detail", "").starts_with(kAnswerNotSavedTitle)) << *refused.error;
  EXPECT_GT(refused.error->value("detail", "").size(), std::string(kAnswerNotSavedTitle).size()) << *refused.error;
  EXPECT_TRUE(has(refused.legacy, "chat:error"));

  // The answer stays in the session and in the run state, beside the error.
  EXPECT_EQ(message_texts(invoke(child, id, "chat:get-messages", kSession)),
            (std::vector<std::string>{"user:第一个问题", std::string("assistant:") + kFirstAnswer}));
  const Json run_state = invoke(child, id, "chat:get-runtime-state", kSession);
  EXPECT_EQ(run_state.value("isProcessing", true), false) << run_state;
  EXPECT_EQ(run_state.value("partialResponse", ""), kFirstAnswer) << run_state;
  EXPECT_EQ(run_state.value("error", Json(nullptr)), refused.error->value("detail", "")) << run_state;

  // With the folder out of the way, the next round is an ordinary one, and its save
  // writes the answer the disk refused before.
  fs::remove_all(*blocked);
  const Round next = run_round(child, id, "第二个问题");
  EXPECT_FALSE(next.error) << next.error->dump();
  ASSERT_TRUE(next.done) << Json(next.envelopes).dump();
  EXPECT_EQ(next.done->value("status", ""), "completed");
  EXPECT_EQ(next.done->value("reason", ""), "response_end");
  EXPECT_EQ(next.streamed, kSecondAnswer);
  EXPECT_EQ(next.response_end, std::optional<std::string>(kSecondAnswer));
  EXPECT_TRUE(has(next.legacy, "chat:response-end"));
  EXPECT_FALSE(has(next.legacy, "chat:error"));
  const Json after_next = invoke(child, id, "chat:get-runtime-state", kSession);
  EXPECT_EQ(after_next.value("error", Json("")), Json(nullptr)) << after_next;
  const std::optional<fs::path> on_disk = session_file_holding(sessions, kFirstAnswer);
  ASSERT_TRUE(on_disk) << "the refused answer is still not on disk";
  EXPECT_NE(read_all(*on_disk).find(kSecondAnswer), std::string::npos);

  EXPECT_EQ(child.finish(20s), 0);
  testing::HeadlessChild again(home);
  int again_id = 100;
  EXPECT_EQ(message_texts(invoke(again, again_id, "chat:get-messages", kSession)),
            (std::vector<std::string>{"user:第一个问题", std::string("assistant:") + kFirstAnswer, "user:第二个问题",
                                      std::string("assistant:") + kSecondAnswer}));
  EXPECT_EQ(again.finish(20s), 0);
}

TEST(UnsavedAnswerHeadless, AnAnswerTheDiskRefusedReachesItSoonAfterTheObstacleGoesWithoutAnotherMessage) {
  testing::TempHome home;
  RefusedFirstAnswer model(home);
  testing::HeadlessChild child(home);
  int id = 0;
  const Round refused = run_round(child, id, "第一个问题");
  const std::optional<fs::path> blocked = model.blocked();
  ASSERT_TRUE(blocked) << "no session file held the question when the model was asked";
  ASSERT_TRUE(refused.error) << Json(refused.envelopes).dump();

  // The background save meets the folder too; once it has, the folder goes, and nothing
  // more is sent: the program saves again by itself.
  const std::string line = "[Vantor async persist] session file write failed";
  for (const std::int64_t deadline = monotonic_ms() + 60000;
       child.stderr_tail().find(line) == std::string::npos && monotonic_ms() < deadline;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(child.stderr_tail().find(line), std::string::npos) << child.stderr_tail();
  fs::remove_all(*blocked);
  std::optional<fs::path> on_disk;
  for (const std::int64_t deadline = monotonic_ms() + 90000; !on_disk && monotonic_ms() < deadline;) {
    std::this_thread::sleep_for(100ms);
    on_disk = session_file_holding(model.sessions(), kFirstAnswer);
  }
  ASSERT_TRUE(on_disk) << "the refused answer was not saved again\n" << child.stderr_tail();
  // The failure was told once, not at every try.
  const std::string told = child.stderr_tail();
  EXPECT_EQ(told.find(line), told.rfind(line)) << told;

  // Saved for good: a kill right after loses nothing.
  ::kill(child.pid(), SIGKILL);
  (void)child.finish(20s);
  testing::HeadlessChild again(home);
  int again_id = 100;
  EXPECT_EQ(message_texts(invoke(again, again_id, "chat:get-messages", kSession)),
            (std::vector<std::string>{"user:第一个问题", std::string("assistant:") + kFirstAnswer}));
  EXPECT_EQ(again.finish(20s), 0);
}

TEST(UnsavedAnswerHeadless, AHalfAnswerTheDiskRefusesIsKeptAndTheRoundSaysItIsNotSaved) {
  testing::TempHome home;
  const fs::path sessions = home.config() / "Vantor" / "sessions";
  std::mutex mutex;
  std::optional<fs::path> blocked;
  const std::string half = "半句话";
  // The stream ends without its end event; the answer so far is kept as incomplete.
  const testing::TransportRawServer::Script cut = testing::sse_replay(
      {Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", half}}}}.dump()});
  testing::TransportRawServer provider({[&](int socket, const testing::RawRequest& request) {
                                          {
                                            std::lock_guard lock(mutex);
                                            if (!blocked) blocked = block_session_file(sessions, "讲个故事");
                                          }
                                          cut(socket, request);
                                        },
                                        [](int socket, const testing::RawRequest&) {
                                          testing::TransportRawServer::respond(
                                              socket, 400, R"({"error":{"message":"no plain retry here"}})");
                                        }});
  seed_home(home, provider.base_url() + "/anthropic");

  testing::HeadlessChild child(home);
  int id = 0;
  const Round refused = run_round(child, id, "讲个故事");
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(blocked) << "no session file held the question when the model was asked";
  }
  EXPECT_EQ(refused.streamed, half);
  EXPECT_FALSE(refused.done) << Json(refused.envelopes).dump();
  ASSERT_TRUE(refused.error) << Json(refused.envelopes).dump();
  EXPECT_EQ(refused.error->value("title", ""), kAnswerNotSavedTitle) << *refused.error;
  EXPECT_EQ(refused.error->value("category", ""), "persistence") << *refused.error;
  // The turn's own failure is still told, after the save's reason.
  const std::string detail = refused.error->value("detail", "");
  EXPECT_NE(detail.find("stream closed before"), std::string::npos) << detail;

  const Json messages = invoke(child, id, "chat:get-messages", kSession);
  EXPECT_EQ(message_texts(messages), (std::vector<std::string>{"user:讲个故事", "assistant:" + half}));
  const Json run_state = invoke(child, id, "chat:get-runtime-state", kSession);
  EXPECT_EQ(run_state.value("isProcessing", true), false) << run_state;
  EXPECT_EQ(run_state.value("partialResponse", ""), half) << run_state;
  EXPECT_EQ(run_state.value("error", Json(nullptr)), detail) << run_state;

  // With the folder out of the way, quitting writes what the failed save left.
  fs::remove_all(*blocked);
  EXPECT_EQ(child.finish(20s), 0);
  testing::HeadlessChild again(home);
  int again_id = 100;
  const Json kept = invoke(again, again_id, "chat:get-messages", kSession);
  EXPECT_EQ(message_texts(kept), (std::vector<std::string>{"user:讲个故事", "assistant:" + half}));
  EXPECT_EQ(kept.back().value("metadata", Json::object()).value("incomplete", false), true) << kept;
  EXPECT_EQ(again.finish(20s), 0);
}

// A model's refusal is told with the body it answered, once: the error the round ends
// with and the run state both carry the HTTP error text, which ends in the body's line.
TEST(ModelRefusalHeadless, IsToldWithTheBodyItAnsweredOnce) {
  testing::TempHome home;
  const std::string body = R"({"error":{"code":"invalid","message":"模型拒绝了这个请求"}})";
  testing::TransportRawServer provider({[&](int socket, const testing::RawRequest&) {
    testing::TransportRawServer::respond(socket, 400, body);
  }});
  seed_home(home, provider.base_url() + "/v1");

  testing::HeadlessChild child(home);
  int id = 0;
  const Round refused = run_round(child, id, "你好");
  ASSERT_TRUE(refused.error) << Json(refused.envelopes).dump();
  const std::string detail = refused.error->value("detail", "");
  const auto count = [&](const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
  };
  EXPECT_EQ(count(detail, "Raw response: "), 1u) << detail;
  EXPECT_EQ(count(detail, "模型拒绝了这个请求"), 2u) << detail;  // in the message and in the body's line
  EXPECT_NE(detail.find("HTTP 400"), std::string::npos) << detail;
  const Json run_state = invoke(child, id, "chat:get-runtime-state", kSession);
  EXPECT_EQ(run_state.value("error", Json(nullptr)), detail) << run_state;
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::agent::unsaved_answer_headless
