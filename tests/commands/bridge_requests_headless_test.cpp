// The session bridge and background-task channels read their requests once, through the
// real program: the shapes the page and the workflow tool send are still served, and a
// text of another kind is missing, as the payload accessors read it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BridgeRequestsHeadless, CallersShapesAreServedAndWrongKindsAreMissing) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path store_folder = home.config() / "Vantor";
  fs::create_directories(store_folder);
  fs::create_directories(workspace);
  std::ofstream(store_folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}.dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // A chat channel is answered once the start-up steps (the first store save among them)
  // are done: nothing of theirs lands between the looks at the folder below.
  ASSERT_TRUE(invoke("chat:get-sessions", nullptr).contains("ok"));
  // A client's new session with its metadata as given, then read back by id as the
  // workflow tool asks for it.
  const Json created = invoke("session-bridge:create-session", {{"title", " 桥 "}, {"metadata", {{"client", "cli"}}}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string session = created["ok"]["id"];
  EXPECT_EQ(created["ok"]["title"], "桥");
  const Json detail = invoke("session-bridge:get-session", {{"sessionId", session}});
  ASSERT_TRUE(detail.contains("ok")) << detail;
  EXPECT_FALSE(detail["ok"].is_null());
  // The page's and the workflow tool's task calls.
  EXPECT_EQ(invoke("background-tasks:list", Json::object())["ok"], Json::array());
  EXPECT_EQ(invoke("background-tasks:cancel", {{"taskId", "nothing"}})["ok"],
            (Json{{"success", false}, {"error", "后台任务不存在"}}));
  EXPECT_EQ(invoke("background-tasks:get", {{"taskId", "nothing"}})["ok"], nullptr);

  // The program's own log, knowledge index and sign-in state are written at start and in
  // the background, whatever the calls do.
  const testing::FolderSnapshotOptions options{.skip = [](std::string_view path) {
    return testing::program_background_write(path) || path.starts_with("auth-state.json");
  }};
  const auto before = testing::folder_snapshot(store_folder, options);
  const Json listed = invoke("session-bridge:list-sessions", Json::object());
  ASSERT_TRUE(listed.contains("ok")) << listed;

  // A text of another kind is missing, as the payload accessors read it: the channels
  // go on with the empty text, which names no session and no task.
  struct Case {
    std::string channel;
    Json payload;
    Json answer;  // the whole answer line but its id
  };
  const std::vector<Case> missing = {
      {"session-bridge:get-session", {{"sessionId", 1}}, {{"ok", nullptr}}},
      {"session-bridge:send-message", {{"sessionId", session}, {"message", Json::array({"hi"})}},
       {{"error", "当前未配置可用模型"}, {"errorKind", "other"}}},
      {"background-tasks:cancel", {{"taskId", 7}}, {{"ok", {{"error", "后台任务不存在"}, {"success", false}}}}},
      {"background-tasks:archive", {{"taskId", true}}, {{"error", "任务执行实例不存在"}, {"errorKind", "other"}}},
      {"background-tasks:get", "task-1", {{"ok", nullptr}}},
  };
  for (const Case& c : missing) {
    Json answer = invoke(c.channel, c.payload);
    answer.erase("id");
    EXPECT_EQ(answer, c.answer) << c.channel << " " << c.payload;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(store_folder, options)),
            std::vector<std::string>{});
  EXPECT_EQ(invoke("session-bridge:list-sessions", Json::object())["ok"], listed["ok"]);
  // A title of another kind is none: the session takes the default title.
  EXPECT_EQ(invoke("session-bridge:create-session", {{"title", 5}})["ok"]["title"], "Session Bridge");
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
