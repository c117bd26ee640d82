// The session bridge and background-task channels read their requests once, through the
// real program: the shapes the page and the workflow tool send are still served; a field
// a channel does not take, or a value of the wrong kind, is refused naming it, with no
// session made, no model asked and the store folder as it was.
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

TEST(BridgeRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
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

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"session-bridge:create-session", {{"title", 5}}, "请求参数 `title` 应为文本"},
      {"session-bridge:get-session", {{"sessionId", 1}}, "请求参数 `sessionId` 应为文本"},
      {"session-bridge:send-message", {{"sessionId", session}, {"message", Json::array({"hi"})}},
       "请求参数 `message` 应为文本"},
      {"background-tasks:cancel", {{"taskId", 7}}, "请求参数 `taskId` 应为文本"},
      {"background-tasks:archive", {{"taskId", true}}, "请求参数 `taskId` 应为文本"},
      {"background-tasks:get", "task-1", "请求参数应为 JSON 对象"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(store_folder, options)),
            std::vector<std::string>{});
  EXPECT_EQ(invoke("session-bridge:list-sessions", Json::object())["ok"], listed["ok"]);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
