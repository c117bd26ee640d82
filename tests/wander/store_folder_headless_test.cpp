// A wander pre-reads its items' files for the model, and the items come from the request.
// With the home folder as the workspace, the program's own store folder (chats, settings
// with keys) lies inside it: through the real program against a model stub on 127.0.0.1,
// none of the store's text and none of its paths reach the model, while a note of the
// creator's in the same workspace is still pre-read.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::wander::store_folder_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(WanderStoreFolderHeadless, ItemsNamingTheStoreFolderAreNotPreReadButWorkspaceNotesAre) {
  std::mutex mutex;
  std::vector<std::string> bodies;
  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      bodies.push_back(request.body);
    }
    const std::string idea = Json{{"content_direction", "通勤早餐"}, {"topic", {{"title", "便利店早餐"}}}}.dump();
    response.set_content(Json{{"id", "c"},
                              {"object", "chat.completion"},
                              {"model", "stub-model"},
                              {"choices", Json::array({Json{{"index", 0},
                                                            {"message", {{"role", "assistant"}, {"content", idea}}},
                                                            {"finish_reason", "stop"}}})}}
                             .dump(),
                         "application/json");
  });
  model.start();
  testing::TempHome home;
  testing::write_model_home(home, Json{{"activeSpaceId", "default"},
                                       {"settings",
                                        {{"api_endpoint", model.base_url() + "/v1"},
                                         {"api_key", "sk-STORE-KEY-1234"},
                                         {"model_name", "stub-model"},
                                         {"ai_model_defaults_initialized_at", "1"},
                                         {"workspace_dir", home.home().string()}}}});
  const fs::path store = home.config() / "Vantor";
  write_text(store / "session-transcripts" / "session-1.jsonl", "{\"content\":\"PRIVATE-8848 银行卡密码\"}\n");
  write_text(store / "session-transcripts" / "content.md", "PRIVATE-CONTENT-77 私密正文\n");
  write_text(home.home() / "notes" / "coffee.md", "NOTE-TEXT-5521 手冲咖啡的水温\n");

  testing::HeadlessChild child(home);

  struct Case {
    const char* id;
    Json meta;
  };
  // A file of the store, the store's folder as an item folder, the settings file (by a
  // path through a link as well), a document rooted at the workspace whose body file
  // lies in the store, and a note of the creator's.
  fs::create_symlink(store, home.home() / "link-to-store");
  const std::vector<Case> cases = {
      {"chat", {{"filePath", (store / "session-transcripts" / "session-1.jsonl").string()}}},
      {"folder", {{"folderPath", (store / "session-transcripts").string()}}},
      {"settings", {{"materialRef", {{"folderPath", (home.home() / "link-to-store").string()}}}}},
      {"state", {{"filePath", (home.home() / "link-to-store" / "vantor-state.json").string()}}},
      {"document",
       {{"sourceType", "document"},
        {"folderPath", home.home().string()},
        {"relativePath", ".config/Vantor/session-transcripts/content.md"}}},
      {"note", {{"filePath", (home.home() / "notes" / "coffee.md").string()}}},
  };
  Json items = Json::array();
  for (const Case& c : cases) {
    items.push_back(Json{{"id", c.id}, {"title", c.id}, {"type", "note"}, {"content", "摘要"}, {"meta", c.meta}});
  }
  child.request(2, "ipc_send",
                Json{{"channel", "wander:brainstorm"},
                     {"payload", {{"items", items}, {"options", {{"requestId", "w-store"}}}}}});
  child.wait_for_event("wander:result", [](const Json&) { return true; }, 240s);

  std::lock_guard lock(mutex);
  ASSERT_FALSE(bodies.empty());
  for (const std::string& body : bodies) {
    for (const char* secret : {"PRIVATE-8848", "PRIVATE-CONTENT-77", "sk-STORE-KEY-1234", "ai_model_routes_json"}) {
      EXPECT_EQ(body.find(secret), std::string::npos) << secret;
    }
  }
  // Nor is the model pointed at the store folder to read it itself: the paths offered
  // for further reading name neither it nor the link to it.
  const std::string& first = bodies.front();
  const std::size_t guide = first.find("可补读素材路径");
  ASSERT_NE(guide, std::string::npos);
  for (const std::string& named : {store.string(), std::string("link-to-store")}) {
    EXPECT_EQ(first.find(named, guide), std::string::npos) << named << "\n" << first.substr(guide);
  }
  EXPECT_NE(bodies.front().find("NOTE-TEXT-5521"), std::string::npos) << "the workspace note is not pre-read";
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::wander::store_folder_headless
