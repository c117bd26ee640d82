/*
 * Runs a backup program against a home on a small disk, filled on purpose, and checks both ways it
 * can fail. Settings are saved with room first; then a settings change must be refused in its
 * answer, while a backup run starts and reports its failure later through an event. A second
 * process on the same home then shows that the old settings still hold and that a backup succeeds
 * once there is room.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::persistence::durable_saves {
namespace {

// A backup's finished event after the first `before` ones.
Json next_finished(testing::HeadlessChild& child, std::size_t before) {
  std::size_t seen = 0;
  // The count starts anew with each call: with `before` 0 the first event matches (1 > 0), with 1
  // the second does.
  return child.wait_for_event("backup:finished", [&](const Json&) { return ++seen > before; }, 120s)["payload"];
}

TEST(DurableSavesHeadless, OnAFullDiskBackupSettingsAreRefusedWholeAndABackupFailsLeavingTheHomeAsItWas) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  fs::create_directories(home.home() / ".vantor" / "manuscripts");
  std::ofstream(home.home() / ".vantor" / "manuscripts" / "draft.md") << "kept text\n";
  // The repository lies beside the home, on a disk with room.
  const Json target = {{"kind", "folder"}, {"location", (home.root() / "repo").string()}};
  int id = 0;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "backup:save-settings", {{"target", target}, {"password", "first-password"}}).contains("ok"));
    ASSERT_EQ(invoke(child, id, "backup:test-target", Json::object())["ok"]["ok"], true);
    std::set<std::string> ran;

    disk.fill();
    ran.insert("backup:save-settings");
    // Retention and password go in one call, so a half-applied save would show as keepDaily 3 here
    // or as a repository that no longer opens after the restart.
    const Json refused = invoke(child, id, "backup:save-settings", {{"retention", {{"keepDaily", 3}}}, {"password", "second"}});
    EXPECT_FALSE(refused.contains("ok")) << refused;
    EXPECT_NE(refusal_of(refused).find("No space left on device (os error 28)"), std::string::npos) << refused;
    EXPECT_EQ(invoke(child, id, "backup:get-settings", nullptr)["ok"]["retention"]["keepDaily"], 7);

    ran.insert("backup:run-now");
    disk.fill();
    // The answer says only that the job began, even on a full disk; its outcome comes with the
    // finished event.
    ASSERT_EQ(invoke(child, id, "backup:run-now", nullptr)["ok"]["started"], true);
    const Json failed = next_finished(child, 0);
    disk.row_job_ended("backup:run-now", failed.value("error", ""));
    EXPECT_TRUE(disk.row_reached("backup:run-now")) << failed;
    EXPECT_EQ(failed["ok"], false) << failed;
    EXPECT_NE(failed.value("error", "").find("磁盘有空间"), std::string::npos) << failed;
    EXPECT_EQ(invoke(child, id, "backup:status", nullptr)["ok"]["state"], "failed");
    // Fails when kBackupRows and the channels tried here drift apart, so a new row needs its own
    // step above.
    EXPECT_EQ(ran, kBackupRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  // The refused save changed nothing: the first password still opens the repository.
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(invoke(restarted, id, "backup:get-settings", nullptr)["ok"]["retention"]["keepDaily"], 7);
  ASSERT_EQ(invoke(restarted, id, "backup:run-now", nullptr)["ok"]["started"], true);
  const Json made = next_finished(restarted, 0);
  EXPECT_EQ(made["ok"], true) << made;
  EXPECT_EQ(restarted.finish(60s), 0);
}

}  // namespace
}  // namespace vantor::persistence::durable_saves
