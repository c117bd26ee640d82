// The workspace folder chosen in the settings, through the real program: a path that
// cannot be a workspace is refused whole and nothing of the save is kept, now or after a
// restart; a new folder is made and becomes the workspace.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessChild;
using testing::TempHome;

Json call(HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
}

std::string stored_workspace(HeadlessChild& child, int id) {
  return call(child, id, "db:get-settings", nullptr)["ok"].value("workspace_dir", "");
}

TEST(WorkspaceSettingHeadless, AFolderThatCannotBeTheWorkspaceIsNotKept) {
  TempHome home;
  const fs::path chosen = home.root() / "creator" / "workspace";
  const fs::path notes = home.root() / "notes.txt";
  std::ofstream(notes) << "my notes";
  {
    HeadlessChild child(home);
    const Json first = call(child, 1, "db:save-settings", {{"workspace_dir", chosen.string()}});
    ASSERT_TRUE(first.contains("ok")) << first;
    EXPECT_TRUE(fs::is_directory(chosen / "manuscripts")) << "the new workspace was not made";

    const struct {
      const char* name;
      fs::path path;
    } refused[] = {{"a file", notes}, {"a folder below a file", notes / "inside"}};
    int id = 10;
    for (const auto& item : refused) {
      SCOPED_TRACE(item.name);
      const Json answer =
          call(child, ++id, "db:save-settings", {{"workspace_dir", item.path.string()}, {"ui_language", "en"}});
      ASSERT_TRUE(answer.contains("error")) << answer;
      EXPECT_NE(answer.value("error", "").find("用作工作区"), std::string::npos) << answer;
      EXPECT_EQ(stored_workspace(child, ++id), chosen.string());
      EXPECT_NE(call(child, ++id, "db:get-settings", nullptr)["ok"].value("ui_language", ""), "en")
          << "part of a refused save was kept";
    }
    EXPECT_EQ(child.finish(30s), 0);
  }
  HeadlessChild again(home);
  EXPECT_EQ(stored_workspace(again, 1), chosen.string());
  EXPECT_EQ(again.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
