#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

// The automatic title a turn gives a new session is the one the session list shows, as
// the session's own detail does, also after a restart.
namespace vantor::commands::session_title_list_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// An OpenAI-compatible model: a streamed call (the turn) gets the answer, a plain call
// (a title, where the title route asks the model) gets the title. Either way the
// session gets an automatic title in place of "New Chat".
struct ModelStub {
  testing::StubServer server;
  ModelStub(std::string answer, std::string title) {
    server.server().Post("/v1/chat/completions", [answer, title](const httplib::Request& request,
                                                                 httplib::Response& response) {
      const bool stream = parse_json(request.body).value_or(Json::object()).value("stream", false) == true;
      if (!stream) {
        response.set_content(Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", title}}},
                                                                {"finish_reason", "stop"}}})}}
                                 .dump(),
                             "application/json");
        return;
      }
      auto chunk = [](Json delta, Json finish) {
        return "data: " +
               Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                   .dump() +
               "\n\n";
      };
      response.set_content(chunk(Json{{"role", "assistant"}, {"content", answer}}, nullptr) +
                               chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    server.start();
  }
};

// Reads the child's messages until each of `texts` has been in one of them.
bool wait_for_texts(testing::HeadlessChild& child, std::vector<std::string> texts) {
  auto seen = [&](const std::string& dumped) {
    std::erase_if(texts, [&](const std::string& text) { return dumped.find(text) != std::string::npos; });
    return texts.empty();
  };
  if (seen(Json(child.events()).dump())) return true;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = child.read_message(500ms);
    if (message && seen(message->dump())) return true;
  }
  return false;
}

Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, Json payload = Json::object()) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}}, 30s);
}

// The list item of `id`: its own title and its "chatSession" title.
std::pair<std::string, std::string> listed_titles(testing::HeadlessChild& child, int id, const std::string& session) {
  const Json list = invoke(child, id, "sessions:list");
  for (const Json& item : list.value("ok", Json::array())) {
    if (item.value("id", "") == session) {
      return {item.value("title", ""), item.value("chatSession", Json::object()).value("title", "")};
    }
  }
  ADD_FAILURE() << session << " is not listed: " << list;
  return {};
}

TEST(SessionTitleListHeadless, TheAutomaticTitleIsListedAndStaysListedAfterARestart) {
  ModelStub model("The notes are in order.", "Spring Notes");
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  std::string session_id;
  std::string listed;
  {
    testing::HeadlessChild child(home);
    const Json created = invoke(child, 1, "chat:create-session", "New Chat");
    ASSERT_TRUE(created.contains("ok")) << created;
    session_id = created["ok"].value("id", "");
    child.request(2, "ipc_send",
                  Json{{"channel", "chat:send-message"},
                       {"payload", {{"sessionId", session_id}, {"message", "Put my spring notes in order"}}}});
    ASSERT_TRUE(wait_for_texts(child, {"chat.session_title_updated", "chat.response_end"}))
        << Json(child.events()).dump();

    const Json detail = invoke(child, 3, "sessions:get", {{"sessionId", session_id}});
    const std::string title = detail["ok"].value("chatSession", Json::object()).value("title", "");
    ASSERT_FALSE(title.empty() || title == "New Chat") << detail;
    listed = title;
    EXPECT_EQ(listed_titles(child, 4, session_id), std::make_pair(title, title));
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild again(home);
  EXPECT_EQ(listed_titles(again, 1, session_id), std::make_pair(listed, listed));
  EXPECT_EQ(again.finish(30s), 0);
}

// A list asked for with a limit comes in pages that join to the whole list; a call
// without paging fields, or with a limit that is not a positive integer, answers the
// whole list as before.
TEST(SessionTitleListHeadless, TheListComesInPagesOnlyWhenAskedFor) {
  ModelStub model("unused", "unused");
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);
  int id = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(invoke(child, ++id, "chat:create-session", "Session " + std::to_string(i)).contains("ok"));
  }
  auto ids_of = [](const Json& items) {
    std::vector<std::string> ids;
    for (const Json& item : items) ids.push_back(item.value("id", ""));
    return ids;
  };
  const Json whole = invoke(child, ++id, "sessions:list")["ok"];
  ASSERT_TRUE(whole.is_array()) << whole;
  ASSERT_EQ(whole.size(), 5u);
  // A count that is not a non-negative whole number is no count: the whole list.
  for (const Json& payload : {Json{{"limit", 0}}, Json{{"offset", 2}}, Json{{"limit", nullptr}}, Json{{"limit", "2"}},
                              Json{{"offset", 1}, {"limit", -2}}}) {
    EXPECT_EQ(ids_of(invoke(child, ++id, "sessions:list", payload)["ok"]), ids_of(whole)) << payload;
  }
  std::vector<std::string> joined;
  Json next = 0;
  std::vector<Json> next_offsets;
  while (!next.is_null()) {
    const Json page = invoke(child, ++id, "sessions:list", {{"limit", 2}, {"offset", next}})["ok"];
    ASSERT_TRUE(page.is_object()) << page;
    EXPECT_EQ(page.value("total", 0), 5);
    EXPECT_EQ(page["offset"], next);
    for (const std::string& item : ids_of(page["items"])) joined.push_back(item);
    next = page["nextOffset"];
    next_offsets.push_back(next);
    ASSERT_LE(next_offsets.size(), 3u) << page;
  }
  EXPECT_EQ(joined, ids_of(whole));
  EXPECT_EQ(next_offsets, (std::vector<Json>{2, 4, nullptr}));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::session_title_list_headless
