// Notes that reached the workspace other than through this program (a synced or copied
// workspace) are not in the saved state. Through the real program: right after a start,
// before any knowledge screen was opened, the wander pickers find them on disk.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::wander::fresh_start_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WanderFreshStartHeadless, ThePickersFindTheNotesOnDiskAtOnceAfterAStart) {
  struct Case {
    std::string channel;
    Json payload;
    std::string list;  // the member of the answer that holds the picked items
  };
  const std::vector<Case> cases = {
      {"wander:get-random", Json::object(), ""},
      {"wander:get-guided-items", {{"topic", "笔记"}, {"targetCount", 3}}, "items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    testing::TempHome home;
    const fs::path workspace = home.home() / "ws";
    for (int n = 1; n <= 4; ++n) {
      const fs::path note = workspace / "knowledge" / "redbook" / ("note-" + std::to_string(n));
      fs::create_directories(note);
      std::ofstream(note / "meta.json")
          << Json{{"id", "n" + std::to_string(n)}, {"title", "笔记" + std::to_string(n)}, {"content", "正文"}}.dump();
    }
    fs::create_directories(home.config() / "Vantor");
    std::ofstream(home.config() / "Vantor" / "vantor-state.json")
        << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}.dump();

    testing::HeadlessChild child(home);
    const Json answer =
        child.request(1, "ipc_invoke", Json{{"channel", c.channel}, {"payload", c.payload}}, 60s);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    const Json& items = c.list.empty() ? answer["ok"] : answer["ok"][c.list];
    ASSERT_TRUE(items.is_array()) << answer;
    EXPECT_GE(items.size(), 3u) << answer;
    for (const Json& item : items) EXPECT_TRUE(item.value("title", "").starts_with("笔记")) << item;
    EXPECT_EQ(child.finish(30s), 0);
  }
}

}  // namespace
}  // namespace vantor::wander::fresh_start_headless
