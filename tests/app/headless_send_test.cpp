#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::app::headless_send {
namespace {

namespace fs = std::filesystem;

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }

// A store and model configuration whose chat route is the stub, with a workspace that
// holds notes/a.md.
void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  // The default workspace folder of a fresh home.
  const fs::path workspace = home.home() / ".vantor";
  fs::create_directories(workspace / "notes");
  std::ofstream(workspace / "notes" / "a.md") << "# Spring\nThe note the model reads.\n";
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string sse(const std::vector<Json>& chunks) {
  std::string body;
  for (const Json& chunk : chunks) body += "data: " + chunk.dump() + "\n\n";
  return body + "data: [DONE]\n\n";
}

Json delta_chunk(Json delta, std::optional<std::string> finish = std::nullopt) {
  return Json{{"id", "c"},
              {"object", "chat.completion.chunk"},
              {"model", "stub-model"},
              {"choices", Json::array({Json{{"index", 0},
                                            {"delta", std::move(delta)},
                                            {"finish_reason", finish ? Json(*finish) : Json(nullptr)}}})}};
}

// Plays an OpenAI-compatible model: the first call asks to read notes/a.md, every later
// one answers with text (streamed when asked to stream, else as one JSON answer).
struct ModelStub {
  testing::StubServer server;
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<Json> bodies;
  // Whether this file was there at each call, once a test names one.
  fs::path watched;
  std::vector<bool> watched_there;

  ModelStub() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      Json body = parse_json(request.body).value_or(Json::object());
      {
        std::lock_guard lock(mutex);
        bodies.push_back(body);
        if (!watched.empty()) watched_there.push_back(fs::is_regular_file(watched));
      }
      const bool tool_round = calls.fetch_add(1) == 0;
      const bool stream = body.value("stream", false) == true;
      if (tool_round) {
        Json call{{"index", 0},
                  {"id", "call-1"},
                  {"type", "function"},
                  {"function", {{"name", "Read"}, {"arguments", Json{{"path", "notes/a.md"}}.dump()}}}};
        if (stream) {
          response.set_content(sse({delta_chunk(Json{{"role", "assistant"}, {"tool_calls", Json::array({call})}}),
                                    delta_chunk(Json::object(), "tool_calls")}),
                               "text/event-stream");
        } else {
          call.erase("index");
          response.set_content(
              Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", nullptr},
                                                              {"tool_calls", Json::array({call})}}},
                                                 {"finish_reason", "tool_calls"}}})}}
                  .dump(),
              "application/json");
        }
        return;
      }
      const std::string answer = "笔记读完了：Spring。";
      if (stream) {
        response.set_content(sse({delta_chunk(Json{{"role", "assistant"}, {"content", answer}}),
                                  delta_chunk(Json::object(), "stop")}),
                             "text/event-stream");
      } else {
        response.set_content(
            Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", answer}}},
                                               {"finish_reason", "stop"}}})}}
                .dump(),
            "application/json");
      }
    });
    server.start();
  }
};

bool has_event_text(const std::vector<Json>& events, std::string_view text) {
  for (const Json& event : events) {
    if (event.dump().find(text) != std::string::npos) return true;
  }
  return false;
}

// Reads lines into `seen` until one holds `text` or the time is up.
bool wait_for_event_text(testing::HeadlessChild& child, std::vector<Json>& seen, std::string_view text,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  if (has_event_text(child.events(), text) || has_event_text(seen, text)) return true;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(std::chrono::milliseconds(500));
    if (!message) continue;
    seen.push_back(*message);
    if (message->dump().find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(HeadlessSend, AMessageRunsTheModelWithAToolCallAndTheExchangeSurvivesARestart) {
  ModelStub model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  std::vector<Json> seen;
  {
    testing::HeadlessChild child(home);
    Json sent = child.request(1, "ipc_send",
                              Json{{"channel", "chat:send-message"},
                                   {"payload", {{"sessionId", "session-a"}, {"message", "读一下 notes/a.md"}}}});
    EXPECT_EQ(sent, (Json{{"id", 1}, {"ok", nullptr}}));
    ASSERT_TRUE(wait_for_event_text(child, seen, "runtime:done")) << Json(seen).dump();
    // Let the completion events that follow the done event arrive too.
    wait_for_event_text(child, seen, "chat.response_end", std::chrono::seconds(5));
    const std::string all = Json(child.events()).dump() + Json(seen).dump();
    for (std::string_view expected : {"runtime:stream-start", "runtime:tool-start", "runtime:tool-update",
                                      "runtime:tool-end", "chat.response_end", "runtime:done"}) {
      EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
    }
    EXPECT_EQ(all.find("chat.error"), std::string::npos) << all;
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
  EXPECT_GE(model.calls.load(), 2);
  {
    // The second request carries the file's text back to the model as the tool result.
    std::lock_guard lock(model.mutex);
    ASSERT_GE(model.bodies.size(), 2u);
    EXPECT_NE(model.bodies[1].dump().find("The note the model reads."), std::string::npos) << model.bodies[1];
  }

  testing::HeadlessChild again(home);
  Json messages = again.request(2, "ipc_invoke",
                                Json{{"channel", "chat:get-messages"}, {"payload", "session-a"}});
  const std::string stored = messages.dump();
  EXPECT_NE(stored.find("读一下 notes/a.md"), std::string::npos) << stored;
  EXPECT_NE(stored.find("笔记读完了：Spring。"), std::string::npos) << stored;
  Json detail = again.request(3, "ipc_invoke", Json{{"channel", "sessions:get"}, {"payload", {{"sessionId", "session-a"}}}});
  EXPECT_NE(detail.dump().find("tool_plan"), std::string::npos) << detail;
  EXPECT_NE(detail.dump().find("chat-send"), std::string::npos) << detail;
  EXPECT_EQ(again.finish(), 0);

  // The session's runtime bundle was saved with the exchange.
  bool bundle = false;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(vantor_folder(home), ignored)) {
    if (!entry.is_regular_file() || entry.path().string().find("session-a") == std::string::npos) continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("笔记读完了：Spring。") != std::string::npos && text.find("\"assistant\"") != std::string::npos) {
      bundle = true;
    }
  }
  EXPECT_TRUE(bundle);
}

TEST(HeadlessSend, AFailedTurnKeepsTheUserMessageAndACancelOfAnUnseenSessionIsAnnounced) {
  testing::StubServer failing;
  failing.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
    response.status = 400;
    response.set_content(R"({"error":{"message":"bad request","code":"invalid"}})", "application/json");
  });
  failing.start();
  testing::TempHome home;
  seed_home(home, failing.base_url() + "/v1");
  testing::HeadlessChild child(home);
  std::vector<Json> seen;
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-f"}, {"message", "留下我"}}}});
  ASSERT_TRUE(wait_for_event_text(child, seen, "chat.error")) << Json(seen).dump();

  Json messages = child.request(2, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "session-f"}});
  EXPECT_NE(messages.dump().find("留下我"), std::string::npos) << messages;
  EXPECT_EQ(messages.dump().find("\"assistant\""), std::string::npos) << messages;

  Json cancelled = child.request(3, "ipc_send", Json{{"channel", "chat:cancel"}, {"payload", {{"sessionId", "ghost"}}}});
  EXPECT_EQ(cancelled, (Json{{"id", 3}, {"ok", nullptr}}));
  ASSERT_TRUE(wait_for_event_text(child, seen, "chat.cancelled", std::chrono::seconds(5)));
  EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
}

// A plain chat recalls the long-term memories that answer what the user asks, not the
// ones that happen to hold the runtime mode's name.
TEST(HeadlessSend, MemoriesAboutTheUsersQuestionReachThePromptOfAPlainChat) {
  ModelStub model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);
  for (const char* memory : {"用户最喜欢的颜色是绿色", "team standup is at nine"}) {
    Json added = child.request(1, "ipc_invoke", Json{{"channel", "memory:add"}, {"payload", {{"content", memory}}}});
    ASSERT_TRUE(added.contains("ok")) << added;
  }
  std::vector<Json> seen;
  child.request(2, "ipc_send",
                Json{{"channel", "chat:send-message"},
                     {"payload", {{"sessionId", "session-m"}, {"message", "我最喜欢的颜色是什么？"}}}});
  ASSERT_TRUE(wait_for_event_text(child, seen, "runtime:done")) << Json(seen).dump();
  std::lock_guard lock(model.mutex);
  ASSERT_FALSE(model.bodies.empty());
  const std::string system = model.bodies[0]["messages"][0].value("content", "");
  EXPECT_NE(system.find("用户最喜欢的颜色是绿色"), std::string::npos) << system;
  EXPECT_EQ(system.find("team standup is at nine"), std::string::npos) << system;
  EXPECT_EQ(child.finish(), 0);
}

// The first message of a new session reaches the model, the session's runtime bundle
// and its transcript file once, as every later one does.
TEST(HeadlessSend, TheFirstMessageOfASessionIsSentAndKeptOnce) {
  ModelStub model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);
  std::vector<Json> seen;
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-once"}, {"message", "只说一次"}}}});
  ASSERT_TRUE(wait_for_event_text(child, seen, "runtime:done")) << Json(seen).dump();
  EXPECT_EQ(child.finish(), 0);

  const auto count_in = [](const Json& messages) {
    int count = 0;
    for (const Json& message : messages) count += message.value("role", "") == "user" && message.value("content", Json()) == "只说一次";
    return count;
  };
  {
    std::lock_guard lock(model.mutex);
    ASSERT_FALSE(model.bodies.empty());
    EXPECT_EQ(count_in(model.bodies[0]["messages"]), 1) << model.bodies[0]["messages"];
  }
  std::ifstream transcript(vantor_folder(home) / "session-transcripts" / "session-once.jsonl");
  ASSERT_TRUE(transcript) << "no transcript file";
  Json messages = Json::array();
  for (std::string line; std::getline(transcript, line);) {
    auto entry = parse_json(line);
    if (entry && entry->contains("message")) messages.push_back((*entry)["message"]);
  }
  EXPECT_EQ(count_in(messages), 1) << messages;
}

// A chat sent as the first line of a start whose AI profile files are still being
// written: its session's stored history is read meanwhile, yet the request still waits
// for the profile files, the history goes with it once, and the exchange is kept after
// the history, nothing of either twice.
TEST(HeadlessSend, AChatSentAsAStartBeginsCarriesItsHistoryAndTheProfileWrittenMeanwhile) {
  ModelStub model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  fs::path profile_root;
  {
    testing::HeadlessChild child(home);
    std::vector<Json> seen;
    child.request(1, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-h"}, {"message", "第一问"}}}});
    ASSERT_TRUE(wait_for_event_text(child, seen, "runtime:done")) << Json(seen).dump();
    Json bundle = child.request(2, "ipc_invoke", Json{{"channel", "kestrix:profile:get-bundle"}});
    profile_root = bundle["ok"].value("profileRoot", "");
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
  ASSERT_TRUE(fs::is_regular_file(profile_root / "Agent.md")) << profile_root;
  // As in a new home, the start writes the profile files again beside its first answers.
  fs::remove_all(profile_root);
  const std::size_t earlier_calls = [&] {
    std::lock_guard lock(model.mutex);
    model.watched = profile_root / "Agent.md";
    return model.bodies.size();
  }();
  {
    testing::HeadlessChild child(home);
    std::vector<Json> seen;
    child.request(3, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-h"}, {"message", "第二问"}}}});
    ASSERT_TRUE(wait_for_event_text(child, seen, "runtime:done")) << Json(seen).dump();
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
  {
    std::lock_guard lock(model.mutex);
    ASSERT_GT(model.bodies.size(), earlier_calls);
    const Json& messages = model.bodies[earlier_calls]["messages"];
    ASSERT_FALSE(model.watched_there.empty());
    EXPECT_TRUE(model.watched_there.front()) << "the request went out before the profile files were written";
    int first = 0;
    int second = 0;
    for (const Json& message : messages) {
      if (message.value("role", "") != "user") continue;
      first += message.value("content", Json()) == "第一问";
      second += message.value("content", Json()) == "第二问";
    }
    EXPECT_EQ(first, 1) << messages;
    EXPECT_EQ(second, 1) << messages;
  }
  testing::HeadlessChild again(home);
  Json stored = again.request(4, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "session-h"}});
  std::vector<std::string> said;
  for (const Json& message : stored["ok"]) {
    if (message.value("role", "") == "user") said.push_back(message.value("content", ""));
  }
  EXPECT_EQ(said, (std::vector<std::string>{"第一问", "第二问"})) << stored;
  std::size_t answers = 0;
  for (const Json& message : stored["ok"]) answers += message.value("role", "") == "assistant";
  EXPECT_EQ(answers, 2u) << stored;
  EXPECT_EQ(again.finish(), 0);
}

}  // namespace
}  // namespace vantor::app::headless_send
