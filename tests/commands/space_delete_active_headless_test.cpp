// Deleting the space that is active, through the real program: the default space becomes
// active, the deleted space's folder goes although the background services were working
// in it, and after a restart the default space is still active and the deleted space
// stays gone.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::space_delete_active_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool lists_space(const Json& listed, const std::string& id) {
  for (const Json& space : listed.value("spaces", Json::array())) {
    if (space.value("id", "") == id) return true;
  }
  return false;
}

TEST(SpaceDeleteActiveHeadless, TheActiveSpaceIsDeletedWholeAndTheDefaultSpaceStaysActive) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path store_folder = home.config() / "Vantor";
  fs::create_directories(store_folder);
  fs::create_directories(workspace);
  auto space = [](const char* id, const char* name) {
    return Json{{"id", id}, {"name", name}, {"createdAt", "1"}, {"updatedAt", "1"}};
  };
  std::ofstream(store_folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", {{"workspace_dir", workspace.string()}}},
              {"spaces", Json::array({space("default", "Default"), space("s2", "Two")})}}
             .dump();
  const fs::path folder = workspace / "spaces" / "s2";
  {
    testing::HeadlessChild child(home);
    testing::await_signed_out_start(child);
    int id = 0;
    auto invoke = [&](const std::string& channel, const Json& payload) {
      return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    };
    ASSERT_EQ(invoke("spaces:switch", "s2")["ok"]["activeSpaceId"], "s2");
    // The services index and write into the active space's folder meanwhile.
    ASSERT_TRUE(invoke("subjects:create", {{"name", "S2 subject"}}).contains("ok"));
    fs::create_directories(folder / "manuscripts");
    std::ofstream(folder / "manuscripts" / "draft.md") << "# 草稿\n";

    const Json deleted = invoke("spaces:delete", "s2");
    ASSERT_TRUE(deleted.contains("ok")) << deleted;
    EXPECT_EQ(deleted["ok"]["deletedActiveSpace"], true) << deleted;
    EXPECT_EQ(deleted["ok"]["activeSpaceId"], "default") << deleted;
    EXPECT_FALSE(fs::exists(folder));
    const Json listed = invoke("spaces:list", nullptr)["ok"];
    EXPECT_EQ(listed["activeSpaceId"], "default") << listed;
    EXPECT_FALSE(lists_space(listed, "s2")) << listed;
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  const Json listed =
      child.request(1, "ipc_invoke", Json{{"channel", "spaces:list"}, {"payload", nullptr}}, 60s)["ok"];
  EXPECT_EQ(listed["activeSpaceId"], "default") << listed;
  EXPECT_FALSE(lists_space(listed, "s2")) << listed;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::space_delete_active_headless
