// The space channels read their requests once, through the real program: the bare id
// and the object shapes callers send still rename, switch and delete; a value of another
// kind under a key is a missing key, answered with the space channels' own refusal, and
// a refused call leaves the store and the workspace folders as they were.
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

TEST(SpaceRequestsHeadless, CallersShapesAreServedAndOtherKindsAreMissingKeysRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path store_folder = home.config() / "Vantor";
  fs::create_directories(store_folder);
  for (const char* space : {"home", "work"}) {
    fs::create_directories(workspace / "spaces" / space / "manuscripts");
    std::ofstream(workspace / "spaces" / space / "manuscripts" / "note.md") << space;
  }
  auto space = [](const char* id, const char* name) {
    return Json{{"id", id}, {"name", name}, {"createdAt", "1"}, {"updatedAt", "1"}};
  };
  std::ofstream(store_folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", {{"workspace_dir", workspace.string()}}},
              {"spaces", Json::array({space("default", "Default"), space("home", "Home"), space("work", "Work")})}}
             .dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // A chat channel is answered once the start-up steps (the first store save among them)
  // are done: nothing of theirs lands between the looks at the folder below.
  ASSERT_TRUE(invoke("chat:get-sessions", nullptr).contains("ok"));
  // The shapes callers send: rename by object, switch by a bare id and by "spaceId".
  const Json renamed = invoke("spaces:rename", {{"id", "home"}, {"name", " 家 "}});
  ASSERT_EQ(renamed["ok"]["space"]["name"], "家") << renamed;
  const Json switched = invoke("spaces:switch", " home ");
  ASSERT_EQ(switched["ok"], (Json{{"activeSpaceId", "home"}, {"success", true}})) << switched;
  const Json back = invoke("spaces:switch", {{"spaceId", "default"}});
  ASSERT_EQ(back["ok"], (Json{{"activeSpaceId", "default"}, {"success", true}})) << back;

  // The program's own log, knowledge index and sign-in state are written at start and in
  // the background, whatever the calls do.
  const testing::FolderSnapshotOptions options{.skip = [](std::string_view path) {
    return testing::program_background_write(path) || path.starts_with("auth-state.json");
  }};
  const auto store_before = testing::folder_snapshot(store_folder, options);
  // The spaces' folders; the knowledge index beside them is the program's own cache, which
  // the switches above set indexing in the background.
  const testing::FolderSnapshotOptions spaces_options{.folders = true, .skip = testing::program_background_write};
  const auto workspace_before = testing::folder_snapshot(workspace / "spaces", spaces_options);
  const Json listed = invoke("spaces:list", nullptr);
  ASSERT_TRUE(listed.contains("ok")) << listed;

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"spaces:rename", {{"id", "home"}, {"name", 5}}, "空间名称不能为空"},
      {"spaces:switch", {{"spaceId", 3}}, "缺少空间 id"},
      {"spaces:delete", {{"id", Json::array({"work"})}}, "缺少空间 id"},
      {"spaces:delete", Json::array({"work"}), "缺少空间 id"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("ok", Json()), (Json{{"error", c.error}, {"success", false}}))
        << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(store_before, testing::folder_snapshot(store_folder, options)),
            std::vector<std::string>{});
  EXPECT_EQ(testing::changed_paths(workspace_before, testing::folder_snapshot(workspace / "spaces", spaces_options)),
            std::vector<std::string>{});
  EXPECT_EQ(invoke("spaces:list", nullptr)["ok"], listed["ok"]);

  // A delete by its object form still removes the space and its folder.
  const Json deleted = invoke("spaces:delete", {{"id", "work"}});
  ASSERT_EQ(deleted["ok"]["deletedSpaceId"], "work") << deleted;
  EXPECT_FALSE(fs::exists(workspace / "spaces" / "work"));
  EXPECT_TRUE(fs::exists(workspace / "spaces" / "home" / "manuscripts" / "note.md"));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
