// A question is written to its session's file before the model is asked. A session the
// program has not read yet this run (its history only in its file) has that history
// merged first, so the file keeps it; a session whose history is in the program already
// is written as it stands, round after round, with nothing dropped either way.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An OpenAI-compatible model that streams one short answer to every request.
struct HistoryModel {
  testing::StubServer server;

  HistoryModel() {
    server.server().Post(".*", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(testing::openai_answer_events("好的。"), "text/event-stream");
    });
    server.start();
  }
};

// One run of the program in `home`, sending plain rounds in one session.
class HistoryRun {
 public:
  explicit HistoryRun(const testing::TempHome& home) : child_(home) { testing::await_signed_out_start(child_); }

  Json invoke(const std::string& channel, const Json& payload) {
    return child_.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }

  // Sends `message` in the session and waits for the round's "runtime:done".
  void round(const std::string& session_id, const std::string& message) {
    const Json sent = child_.request(++id_, "ipc_send",
                                     Json{{"channel", "chat:send-message"},
                                          {"payload", Json{{"sessionId", session_id}, {"message", message}}}});
    ASSERT_TRUE(sent.contains("ok")) << sent;
    child_.wait_for_event("runtime:event", [skip = rounds_](const Json& event) mutable {
      return event.value("eventType", "") == "runtime:done" && skip-- == 0;
    });
    ++rounds_;
  }

  int finish() { return child_.finish(30s); }

 private:
  testing::HeadlessChild child_;
  int id_ = 0;
  std::size_t rounds_ = 0;
};

// The role and text of each message line of the session's file, in file order.
std::vector<std::string> session_file_messages(const testing::TempHome& home, const std::string& session_id) {
  std::ifstream file(home.config() / "Vantor" / "sessions" / (session_id + ".jsonl"));
  std::vector<std::string> messages;
  for (std::string line; std::getline(file, line);) {
    const Json entry = Json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("type", "") == "message") {
      messages.push_back(entry.value("role", "") + ": " + entry.value("content", ""));
    }
  }
  return messages;
}

TEST(QuestionKeepsHistoryHeadless, ASessionReadFromItsFileAndOneHeldAlreadyBothKeepTheirHistory) {
  HistoryModel model;
  testing::TempHome home;
  const Json settings{{"ai_model_defaults_initialized_at", "1"},
                      {"api_endpoint", model.server.base_url() + "/v1"},
                      {"api_key", "sk-test"},
                      {"model_name", "stub-model"}};
  fs::create_directories(home.home() / ".vantor");
  testing::write_model_home(home, Json{{"activeSpaceId", "default"},
                                       {"settings", settings},
                                       {"assistantState", {{"enabled", false}, {"autoStart", false}}}});
  std::string session_id;
  {
    HistoryRun first(home);
    const Json created = first.invoke("chat:create-session", "历史");
    ASSERT_TRUE(created.contains("ok")) << created;
    session_id = created["ok"]["id"];
    first.round(session_id, "第一问");
    ASSERT_EQ(first.finish(), 0);
  }
  const std::vector<std::string> first_round{"user: 第一问", "assistant: 好的。"};
  ASSERT_EQ(session_file_messages(home, session_id), first_round);

  // Started again: the session is known from the index, its messages only from its file.
  HistoryRun second(home);
  std::vector<std::string> expected = first_round;
  for (const std::string question : {"第二问", "第三问", "第四问"}) {
    SCOPED_TRACE(question);
    second.round(session_id, question);
    expected.push_back("user: " + question);
    expected.push_back("assistant: 好的。");
    EXPECT_EQ(session_file_messages(home, session_id), expected);
  }
  EXPECT_EQ(second.finish(), 0);
}

}  // namespace
}  // namespace vantor::agent
