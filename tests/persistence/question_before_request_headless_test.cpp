// A round's question is in its session's file, and the session in the sessions index,
// before the model's request leaves the program: a crash during the answer keeps both.
// The model here looks at the files as each request arrives.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence_test_support.h"
#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The last user message of a request body.
std::string last_question(const std::string& body) {
  const Json request = Json::parse(body, nullptr, false);
  std::string question;
  if (!request.is_object() || !request.contains("messages")) return question;
  for (const Json& message : request["messages"]) {
    if (message.value("role", "") == "user" && message["content"].is_string()) question = message["content"];
  }
  return question;
}

// What the files held when each request arrived: whether the asking session's file held
// the question and the sessions index (its file or its journal) named the session.
struct Seen {
  std::string question;
  bool in_session_file = false;
  bool in_index = false;
};

TEST(QuestionBeforeRequestHeadless, EachRequestFindsItsQuestionInTheSessionFileAndTheIndex) {
  testing::TempHome home;
  const fs::path sessions = home.config() / "Vantor" / "sessions";
  std::mutex seen_lock;
  std::vector<Seen> seen;
  std::string session_id;  // set before the first send, read by the model's thread after
  testing::StubServer model;
  model.server().Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
    Seen now;
    now.question = last_question(request.body);
    {
      std::lock_guard lock(seen_lock);
      now.in_session_file = test::read_file(sessions / (session_id + ".jsonl")).find(now.question) != std::string::npos;
      const std::string index = test::read_file(sessions / "index.json") + test::read_file(sessions / "index.json.journal");
      now.in_index = index.find(session_id) != std::string::npos;
      seen.push_back(now);
    }
    response.set_content(testing::openai_answer_events("好的。"), "text/event-stream");
  });
  model.start();
  const Json settings{{"ai_model_defaults_initialized_at", "1"},
                      {"api_endpoint", model.base_url() + "/v1"},
                      {"api_key", "sk-test"},
                      {"model_name", "stub-model"}};
  fs::create_directories(home.home() / ".vantor");
  testing::write_model_home(home, Json{{"activeSpaceId", "default"},
                                       {"settings", settings},
                                       {"assistantState", {{"enabled", false}, {"autoStart", false}}}});
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  // Sessions made one after the other, a round or three in each: a session's first
  // question writes its file and adds it to the index, a later one appends.
  std::vector<std::string> asked;
  for (const int rounds : {1, 3}) {
    const Json created =
        child.request(++id, "ipc_invoke", Json{{"channel", "chat:create-session"}, {"payload", "问题在先"}}, 30s);
    ASSERT_TRUE(created.contains("ok")) << created;
    {
      std::lock_guard lock(seen_lock);
      session_id = created["ok"]["id"];
    }
    for (int round = 0; round < rounds; ++round) {
      const std::string question = "第" + std::to_string(asked.size() + 1) + "个问题";
      asked.push_back(question);
      const Json sent = child.request(++id, "ipc_send",
                                      Json{{"channel", "chat:send-message"},
                                           {"payload", Json{{"sessionId", session_id}, {"message", question}}}});
      ASSERT_TRUE(sent.contains("ok")) << sent;
      child.wait_for_event("runtime:event", [skip = asked.size() - 1](const Json& event) mutable {
        return event.value("eventType", "") == "runtime:done" && skip-- == 0;
      });
    }
  }
  EXPECT_EQ(child.finish(30s), 0);
  std::lock_guard lock(seen_lock);
  ASSERT_EQ(seen.size(), asked.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(asked[i]);
    EXPECT_EQ(seen[i].question, asked[i]);
    EXPECT_TRUE(seen[i].in_session_file);
    EXPECT_TRUE(seen[i].in_index);
  }
}

}  // namespace
}  // namespace vantor::persistence
