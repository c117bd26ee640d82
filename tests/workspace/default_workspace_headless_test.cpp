#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

// Where the real program keeps a user's work when no workspace folder is set: a folder
// the user sees in the home folder, or the hidden one an earlier version made.
namespace vantor::default_workspace_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A manuscript made the way the page's 新建稿件 makes it, by a program started and ended.
void make_manuscript(const testing::TempHome& home, const std::string& name) {
  testing::HeadlessChild child(home);
  const Json created = child.request("create", "ipc_invoke",
                                     Json{{"channel", "manuscripts:create-file"},
                                          {"payload", {{"parentPath", ""}, {"name", name}, {"content", "words"}}}},
                                     30s);
  ASSERT_EQ(created["ok"].value("success", false), true) << created;
  EXPECT_EQ(child.finish(30s), 0) << child.stderr_tail();
}

TEST(DefaultWorkspaceHeadless, AFirstStartWorksInAVisibleVantorFolderAndKeepsToIt) {
  testing::TempHome home;
  fs::remove_all(home.home() / ".vantor");
  make_manuscript(home, "first");
  EXPECT_TRUE(fs::is_regular_file(home.home() / "Vantor" / "manuscripts" / "first.md"));
  EXPECT_FALSE(fs::exists(home.home() / ".vantor"));
  // The next start finds the same work where the first left it.
  make_manuscript(home, "second");
  EXPECT_TRUE(fs::is_regular_file(home.home() / "Vantor" / "manuscripts" / "second.md"));
  EXPECT_FALSE(fs::exists(home.home() / ".vantor"));
}

TEST(DefaultWorkspaceHeadless, AnEarlierVersionsHiddenWorkspaceIsKept) {
  testing::TempHome home;
  const fs::path kept = home.home() / ".vantor";
  fs::create_directories(kept / "manuscripts");
  std::ofstream(kept / "manuscripts" / "old.md") << "# old\n";
  make_manuscript(home, "new");
  EXPECT_TRUE(fs::is_regular_file(kept / "manuscripts" / "new.md"));
  EXPECT_TRUE(fs::is_regular_file(kept / "manuscripts" / "old.md"));
  EXPECT_FALSE(fs::exists(home.home() / "Vantor"));
}

}  // namespace
}  // namespace vantor::default_workspace_headless
