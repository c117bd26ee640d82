// A chat send's request is read once, before anything is stored: a key the send does not
// know, or a value of the wrong kind, is refused naming the field; the request the page
// sends, with its own model choice, still reaches the model it names.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An OpenAI-compatible chat model that streams one short answer and remembers the
// "model" of every request body.
struct ModelStub {
  testing::StubServer server;
  std::mutex mutex;
  std::vector<std::string> models;

  ModelStub() {
    server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      {
        std::lock_guard lock(mutex);
        models.push_back(body.is_object() ? body.value("model", "") : "");
      }
      const auto chunk = [](Json delta, Json finish) {
        return "data: " +
               Json{{"id", "c"},
                    {"object", "chat.completion.chunk"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                   .dump() +
               "\n\n";
      };
      response.set_content(chunk(Json{{"role", "assistant"}, {"content", "好的。"}}, nullptr) +
                               chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    server.start();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return models;
  }
};

void seed_home(const testing::TempHome& home, const ModelStub& first, const ModelStub& second) {
  Json settings{{"ai_model_defaults_initialized_at", "1"},
                {"default_ai_source_id", "src-1"},
                {"ai_sources_json", Json::array({Json{{"id", "src-1"},
                                                      {"name", "First"},
                                                      {"baseURL", first.server.base_url() + "/v1"},
                                                      {"apiKey", "sk-first"},
                                                      {"model", "first-model"},
                                                      {"protocol", "openai"}},
                                                 Json{{"id", "src-2"},
                                                      {"name", "Second"},
                                                      {"baseURL", second.server.base_url() + "/v1"},
                                                      {"apiKey", "sk-second"},
                                                      {"model", "second-default"},
                                                      {"protocol", "openai"}}})
                                        .dump()}};
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", settings},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Reads messages until one holds `text` (events seen before count too).
bool wait_for_text(testing::HeadlessChild& child, std::string_view text) {
  if (Json(child.events()).dump().find(text) != std::string::npos) return true;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(500ms);
    if (message && message->dump().find(text) != std::string::npos) return true;
  }
  return false;
}

struct Sender {
  testing::HeadlessChild& child;
  int id = 0;

  void send(const Json& payload) {
    const Json sent =
        child.request(++id, "ipc_send", Json{{"channel", "chat:send-message"}, {"payload", payload}});
    EXPECT_TRUE(sent.contains("ok")) << sent.dump();
  }
  Json messages(const std::string& session) {
    const Json answer = child.request(++id, "ipc_invoke",
                                      Json{{"channel", "chat:get-messages"}, {"payload", session}}, 30s);
    return answer.value("ok", Json());
  }
};

TEST(ChatSendRequestHeadless, AMalformedSendIsRefusedNamingTheFieldAndStoresNothing) {
  ModelStub first;
  ModelStub second;
  testing::TempHome home;
  seed_home(home, first, second);
  testing::HeadlessChild child(home);
  Sender sender{child};

  struct Case {
    Json payload;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {Json{{"message", 42}}, "请求参数 `message` 应为文本"},
      {Json{{"message", "hi"}, {"attachments", "a.png"}}, "请求参数 `attachments` 应为列表"},
      {Json{{"message", "hi"}, {"taskHints", "video"}}, "请求参数 `taskHints` 应为对象"},
      {Json{{"message", "hi"}, {"modelConfig", {{"model", 4}}}}, "请求参数 `modelConfig.model` 应为文本"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].payload.dump());
    Json payload = cases[i].payload;
    payload["sessionId"] = "session-refused-" + std::to_string(i);
    if (payload.contains("sessionid")) payload.erase("sessionId");
    sender.send(payload);
    EXPECT_TRUE(wait_for_text(child, cases[i].refusal));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sender.messages("session-refused-" + std::to_string(i)), Json::array()) << i;
  }
  EXPECT_TRUE(first.seen().empty());
  EXPECT_TRUE(second.seen().empty());
  EXPECT_EQ(child.finish(30s), 0);
}

// The chat path's other channels read their requests once too: the page's confirmation
// and cancel and a log line answer, and a key of another kind is read as missing.
TEST(ChatSendRequestHeadless, ConfirmCancelAndUiLogAnswerAndReadWrongKindsAsMissing) {
  ModelStub first;
  ModelStub second;
  testing::TempHome home;
  seed_home(home, first, second);
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto send = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_send", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };
  const Json created = invoke("chat:create-session", "确认");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string session = created["ok"]["id"];
  auto stops = [&] {
    const std::string seen = Json(child.events()).dump();
    std::size_t count = 0;
    for (std::size_t at = seen.find("chat.cancelled"); at != std::string::npos;
         at = seen.find("chat.cancelled", at + 1)) {
      ++count;
    }
    return count;
  };

  const fs::path folder = home.config() / "Vantor";
  // The page's shapes: a confirmation by call id, a cancel by session, and a log line.
  auto answered = [](const Json& answer) { return answer.contains("ok") && !answer.contains("error"); };
  EXPECT_TRUE(answered(send("debug:ui-log", {{"scope", "chat"}, {"event", "opened"}, {"payload", {{"rows", 3}}}})));
  EXPECT_TRUE(answered(send("chat:confirm-tool", {{"callId", "call-1"}, {"confirmed", true}})));
  const Json results = invoke("sessions:get-tool-results", {{"sessionId", session}});
  ASSERT_EQ(results["ok"].size(), 1u) << results;
  EXPECT_EQ(results["ok"][0]["callId"], "call-1");
  EXPECT_TRUE(answered(send("chat:cancel", {{"sessionId", session}})));
  EXPECT_TRUE(answered(send("ai:cancel", session)));
  EXPECT_EQ(stops(), 2u);
  // A key of another kind is read as the payload accessors read it: an answer that is no
  // JSON boolean is no, a session id that is no text names the latest session, and a log
  // line takes a scope that is no text as unknown.
  EXPECT_TRUE(answered(send("chat:confirm-tool", {{"callId", "call-2"}, {"confirmed", "yes"}})));
  const Json declined = invoke("sessions:get-tool-results", {{"sessionId", session}});
  ASSERT_EQ(declined["ok"].size(), 2u) << declined;
  EXPECT_EQ(declined["ok"][1]["success"], false) << declined;
  EXPECT_TRUE(answered(send("chat:cancel", {{"sessionId", 3}})));
  EXPECT_TRUE(answered(send("chat:cancel", Json::array({session}))));
  EXPECT_EQ(stops(), 4u);
  EXPECT_TRUE(answered(send("debug:ui-log", {{"scope", 3}})));
  EXPECT_TRUE(first.seen().empty());
  EXPECT_EQ(child.finish(30s), 0);
}

TEST(ChatSendRequestHeadless, ThePagesSendReachesTheModelItChose) {
  ModelStub first;
  ModelStub second;
  testing::TempHome home;
  seed_home(home, first, second);
  testing::HeadlessChild child(home);
  Sender sender{child};

  // What the page sends (frontend/src/ipc/chat.ts), with and without its model choice.
  sender.send(Json{{"sessionId", "s-picked"},
                   {"message", "你好"},
                   {"modelConfig", {{"sourceId", "src-2"}, {"model", "picked-model"}}}});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (second.seen().empty() && std::chrono::steady_clock::now() < deadline) child.read_message(300ms);
  // The turn, and the new session's title after it, ask the chosen source for its model.
  ASSERT_FALSE(second.seen().empty());
  ASSERT_TRUE(wait_for_text(child, "chat.response_end"));
  for (const auto& model : second.seen()) EXPECT_EQ(model, "picked-model");

  sender.send(Json{{"sessionId", "s-plain"}, {"message", "你好"}, {"modelConfig", nullptr}});
  while (first.seen().empty() && std::chrono::steady_clock::now() < deadline + 60s) child.read_message(300ms);
  ASSERT_FALSE(first.seen().empty());
  for (const auto& model : first.seen()) EXPECT_EQ(model, "first-model");
  const Json stored = sender.messages("s-plain");
  ASSERT_TRUE(stored.is_array() && !stored.empty()) << stored;
  EXPECT_EQ(stored[0].value("content", ""), "你好");
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
