#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ManuscriptsHeadless, TreeChannelsWorkThroughTheProgram) {
  vantor::testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  const fs::path manuscripts = home.root() / "ws" / "manuscripts";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", (home.root() / "ws").string()}}}}.dump();
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };

  Json video = invoke("manuscripts:create-file", {{"kind", "VIDEO"}, {"name", "clip"}, {"content", "scene one"}});
  EXPECT_EQ(video["ok"], (Json{{"path", "clip"}, {"success", true}})) << video;
  EXPECT_TRUE(fs::is_regular_file(manuscripts / "clip" / "manifest.json"));
  std::ifstream script(manuscripts / "clip" / "script.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(script), {}), "scene one");

  ASSERT_TRUE(invoke("manuscripts:create-folder", {{"parentPath", "a"}, {"name", "b"}}).contains("ok"));
  EXPECT_EQ(invoke("manuscripts:move", {{"sourcePath", "a"}, {"targetDir", "a/b"}})["ok"],
            (Json{{"error", "不能移动到自身或子文件夹内"}, {"success", false}}));
  EXPECT_TRUE(fs::is_directory(manuscripts / "a" / "b"));

  EXPECT_EQ(invoke("manuscripts:read", "../../x")["error"], "Path is outside manuscripts root");
  EXPECT_EQ(invoke("manuscripts:delete", "../../x")["error"], "Path is outside manuscripts root");
  EXPECT_EQ(invoke("manuscripts:foo", nullptr)["error"], "Vantor host does not recognize channel `manuscripts:foo`.");

  Json listed = invoke("manuscripts:list", nullptr);
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"].size(), 2U) << listed;
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::manuscripts
