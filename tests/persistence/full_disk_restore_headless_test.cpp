#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

// Restores and the one-file move on a full disk: a backup is made and a file exported
// with room, then the disk is filled and each is asked for. Each is refused in words
// that say the disk is full, no switch waits for the next start, and the manuscripts are
// as they were.
namespace vantor::persistence::durable_saves {
namespace {

bool says_disk_is_full(const std::string& refused) {
  return refused.find("磁盘空间不足") != std::string::npos || refused.find("磁盘有空间") != std::string::npos ||
         refused.find("No space left on device") != std::string::npos;
}

TEST(DurableSavesHeadless, OnAFullDiskEveryRestoreAndMoveIsRefusedInWordsAndChangesNothing) {
  if (!fs::exists("/usr/bin/restic")) GTEST_SKIP() << "restic is not installed here";
  testing::TempHome home;
  const fs::path repository = home.root() / "repository";
  const fs::path kept_export = home.root() / "kept.tar.zst";
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  // The workspace on the small disk with the home.
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(workspace / "manuscripts" / "稿子.md") << "# 稿子\n正文";
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  // The switch a whole restore leaves for the next start, the marker beside the store
  // folder that start-up looks for.
  const auto switch_pending = [&] { return fs::exists(home.config() / "Vantor.home-switch.json"); };
  testing::HeadlessChild child(home);
  int id = 0;
  const auto ok = [&](const std::string& channel, const Json& payload) {
    Json answer = invoke(child, id, channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump();
    return answer.value("ok", Json());
  };
  ok("backup:save-settings", {{"target", {{"kind", "folder"}, {"location", repository.string()}}}, {"password", "pw"}});
  ok("backup:test-target", Json::object());
  ok("backup:run-now", Json::object());
  child.wait_for_event("backup:finished", [](const Json&) { return true; }, 120s);
  const Json snapshots = ok("backup:list-snapshots", Json::object()).value("snapshots", Json::array());
  ASSERT_FALSE(snapshots.empty());
  const std::string snapshot = snapshots.front().value("id", "");
  ok("backup:export-all", {{"path", kept_export.string()}});
  const Json listed = ok("manuscripts:list", nullptr);

  const std::vector<std::pair<std::string, Json>> calls = {
      {"backup:plan-restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}}},
      {"backup:restore",
       {{"snapshotId", snapshot}, {"scope", {{"kind", "manuscript"}, {"id", "稿子.md"}}}, {"confirmed", true}}},
      {"backup:export-all", {{"path", (home.home() / "again.tar.zst").string()}}},
      {"backup:import", {{"path", kept_export.string()}}},
  };
  for (const auto& [channel, payload] : calls) {
    disk.fill();
    const Json answer = invoke(child, id, channel, payload);
    const std::string refused = refusal_of(answer);
    EXPECT_TRUE(says_disk_is_full(refused)) << channel << ": " << answer.dump();
    EXPECT_TRUE(disk.row_reached(channel)) << channel;
    EXPECT_FALSE(switch_pending()) << channel;
    EXPECT_FALSE(fs::exists(home.home() / "again.tar.zst")) << channel;
    disk.free_space();
    EXPECT_EQ(ok("manuscripts:list", nullptr), listed) << channel;
  }
  // A whole restore made with room, then the restart on a full disk: the switch is only
  // renames, so the program comes back on the restored world with nothing lost.
  ok("backup:restore", {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}, {"confirmed", true}});
  ASSERT_TRUE(switch_pending());
  disk.fill();
  const Json restarted = invoke(child, id, "backup:restart", Json::object());
  EXPECT_EQ(restarted.value("ok", Json()).value("restarting", false), true) << restarted.dump();
  EXPECT_EQ(ok("manuscripts:list", nullptr), listed);
  // The switch is made by the start that follows the answer: it has been once the
  // program answers again.
  disk.row_job_ended("backup:restart", "");
  EXPECT_TRUE(disk.row_reached("backup:restart"));
  EXPECT_FALSE(switch_pending());
  disk.free_space();
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::persistence::durable_saves
