// The start-up switch to a restored world: the next start puts the restored home and
// workspace in place before anything opens them and keeps the old ones aside; a start
// killed at any moment of the switch leaves nothing lost, and the start after it ends
// with exactly one home, the restored one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "backup/restore_switch.h"
#include "backup/restore_test_files.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/killable_program.h"
#include "support/temp_home.h"

namespace vantor::backup::switch_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_files::read_file;
using test_files::write_file;

// A world of a few files under `root`, told apart by `tag`.
void make_world(const fs::path& root, const std::string& tag) {
  for (int i = 0; i < 5; ++i) write_file(root / "manuscripts" / ("m" + std::to_string(i) + ".md"), tag + " " + std::to_string(i));
  write_file(root / "who.txt", tag);
}

// The folders beside the live ones a switch may leave, by their kind.
struct Siblings {
  int restored = 0;
  int kept = 0;
};

Siblings siblings_of(const fs::path& live) {
  Siblings found;
  for (const auto& entry : fs::directory_iterator(live.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(live.filename().string() + ".restored-")) ++found.restored;
    if (name.starts_with(live.filename().string() + ".before-restore-")) ++found.kept;
  }
  return found;
}

TEST(RestoreSwitch, TheNextStartSwitchesHomeAndWorkspaceAndKeepsTheOldOnesAside) {
  testing::TempHome home;
  {
    testing::HeadlessChild first(home);
    first.request(1, "ipc_invoke", {{"channel", "manuscripts:list"}, {"payload", Json::object()}});
    EXPECT_EQ(first.finish(), 0);
  }
  const fs::path live_home = home.config() / "Vantor";
  const fs::path live_workspace = home.home() / ".vantor";
  ASSERT_TRUE(fs::exists(live_home / "vantor-state.json"));
  write_file(live_workspace / "who.txt", "old");
  const testing::FolderSnapshot old_home = testing::folder_snapshot(live_home, {.skip = testing::program_background_write});

  const std::string stamp = switch_stamp();
  const FolderSwitch home_step = folder_switch_for(live_home, stamp);
  const FolderSwitch workspace_step = folder_switch_for(live_workspace, stamp);
  fs::copy(live_home, home_step.fresh, fs::copy_options::recursive);
  fs::remove(home_step.fresh / "vantor.lock");
  write_file(home_step.fresh / "who.txt", "restored");
  make_world(workspace_step.fresh, "restored");
  ASSERT_TRUE(schedule_home_switch({home_step, workspace_step}));
  ASSERT_TRUE(home_switch_pending());

  testing::HeadlessChild second(home);
  const Json listed = second.request(2, "ipc_invoke", {{"channel", "manuscripts:list"}, {"payload", Json::object()}});
  EXPECT_FALSE(listed.contains("error")) << listed.dump();
  EXPECT_EQ(read_file(live_home / "who.txt"), "restored");
  EXPECT_EQ(read_file(live_workspace / "who.txt"), "restored");
  EXPECT_EQ(read_file(live_workspace / "manuscripts" / "m3.md"), "restored 3");
  EXPECT_EQ(read_file(workspace_step.aside / "who.txt"), "old");
  EXPECT_EQ(testing::folder_snapshot(home_step.aside, {.skip = testing::program_background_write}), old_home);
  EXPECT_FALSE(home_switch_pending());
  EXPECT_EQ(second.finish(), 0);

  // The start after that one finds nothing to switch and leaves the folders alone.
  testing::HeadlessChild third(home);
  third.request(3, "ipc_invoke", {{"channel", "manuscripts:list"}, {"payload", Json::object()}});
  EXPECT_EQ(third.finish(), 0);
  EXPECT_EQ(read_file(live_home / "who.txt"), "restored");
  EXPECT_EQ(siblings_of(live_home).kept, 1);
  EXPECT_EQ(siblings_of(live_workspace).kept, 1);
}

TEST(RestoreSwitch, AnUnreadableMarkerLeavesTheLiveHomeInUse) {
  testing::TempHome home;
  const fs::path live = home.config() / "Vantor";
  make_world(live, "live");
  make_world(home.config() / "Vantor.restored-x", "restored");
  write_file(home_switch_marker_path(), "{\"format\": 1, \"folders\": [");
  EXPECT_EQ(finish_home_switch(), false);
  EXPECT_EQ(read_file(live / "who.txt"), "live");
  EXPECT_FALSE(home_switch_pending());
  EXPECT_TRUE(fs::exists(home.config() / "Vantor.restored-x" / "who.txt"));
}

// Sets up a fresh world and a switch to a restored one in `parent`.
std::vector<FolderSwitch> pending_switch(const fs::path& parent, int round) {
  std::vector<FolderSwitch> steps;
  for (const char* name : {"Vantor", "workspace"}) {
    const fs::path live = parent / name;
    fs::remove_all(parent);
    steps.push_back(folder_switch_for(live, "r" + std::to_string(round)));
  }
  for (const FolderSwitch& step : steps) {
    make_world(step.live, "old " + std::to_string(round));
    make_world(step.fresh, "new " + std::to_string(round));
  }
  return steps;
}

// Nothing of either world lost: the old one is live or kept, the restored one live or
// still waiting, and whenever no live folder is there the marker still names the step.
void expect_nothing_lost(const std::vector<FolderSwitch>& steps, const fs::path& marker, int round) {
  for (const FolderSwitch& step : steps) {
    const std::string live = fs::exists(step.live) ? read_file(step.live / "who.txt") : "";
    const std::string aside = fs::exists(step.aside) ? read_file(step.aside / "who.txt") : "";
    const std::string fresh = fs::exists(step.fresh) ? read_file(step.fresh / "who.txt") : "";
    const std::string old_tag = "old " + std::to_string(round);
    const std::string new_tag = "new " + std::to_string(round);
    EXPECT_TRUE(live == old_tag || aside == old_tag) << step.live;
    EXPECT_TRUE(live == new_tag || fresh == new_tag) << step.live;
    if (live.empty()) EXPECT_TRUE(fs::exists(marker)) << step.live;
  }
}

void expect_switched(const std::vector<FolderSwitch>& steps, const fs::path& marker, int round) {
  EXPECT_FALSE(fs::exists(marker));
  for (const FolderSwitch& step : steps) {
    EXPECT_EQ(read_file(step.live / "who.txt"), "new " + std::to_string(round));
    EXPECT_EQ(read_file(step.aside / "who.txt"), "old " + std::to_string(round));
    EXPECT_EQ(read_file(step.aside / "manuscripts" / "m4.md"), "old " + std::to_string(round) + " 4");
    EXPECT_FALSE(fs::exists(step.fresh));
    EXPECT_EQ(siblings_of(step.live).kept, 1);
  }
}

TEST(RestoreSwitch, KillsAtAnyMomentOfTheSwitchLoseNothingAndTheNextRunFinishesIt) {
  testing::TempHome home;
  const fs::path parent = home.root() / "kills" / "world";
  const fs::path marker = home.root() / "kills" / "switch.json";
  std::mt19937 random(20270103);
  int killed_midway = 0;
  for (int round = 0; round < 150; ++round) {
    const auto steps = pending_switch(parent, round);
    ASSERT_TRUE(schedule_home_switch(marker, steps));
    // A few runs in a row, each killed after a random moment, the last left to finish.
    for (int run = 0; run < 3; ++run) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        (void)finish_home_switch_at(marker);
        ::_exit(0);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFSIGNALED(status)) ++killed_midway;
      expect_nothing_lost(steps, marker, round);
    }
    ASSERT_TRUE(finish_home_switch_at(marker));
    expect_switched(steps, marker, round);
    if (::testing::Test::HasFailure()) break;
  }
  // Most kills land before or during the switch rather than after it.
  EXPECT_GE(killed_midway, 100);
}

// Each state a switch killed between its steps leaves, as the next start finds it: that
// start (which makes the home's folder for its lock first when there is none) ends it.
TEST(RestoreSwitch, AStartFinishesASwitchLeftAtAnyStep) {
  enum class Left { nothing_done, home_moved_aside, both_moved };
  for (Left left : {Left::nothing_done, Left::home_moved_aside, Left::both_moved}) {
    testing::TempHome home;
    const fs::path live_home = home.config() / "Vantor";
    make_world(live_home, "old 0");
    const FolderSwitch step = folder_switch_for(live_home, "s");
    make_world(step.fresh, "new 0");
    ASSERT_TRUE(schedule_home_switch({step}));
    if (left != Left::nothing_done) fs::rename(step.live, step.aside);
    if (left == Left::both_moved) fs::rename(step.fresh, step.live);
    testing::HeadlessChild next(home);
    next.request(1, "ipc_invoke", {{"channel", "manuscripts:list"}, {"payload", Json::object()}});
    EXPECT_EQ(next.finish(), 0);
    expect_switched({step}, home_switch_marker_path(), 0);
  }
}

TEST(RestoreSwitch, AProgramKilledWhileStartingStillEndsWithExactlyOneHome) {
  testing::TempHome home;
  const fs::path live_home = home.config() / "Vantor";
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    fs::remove_all(home.config());
    make_world(live_home, "old " + std::to_string(round));
    const FolderSwitch step = folder_switch_for(live_home, "p" + std::to_string(round));
    make_world(step.fresh, "new " + std::to_string(round));
    ASSERT_TRUE(schedule_home_switch({step}));
    {
      testing::KillableProgram killed(home);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
      killed.kill();
    }
    expect_nothing_lost({step}, home_switch_marker_path(), round);
    testing::HeadlessChild next(home);
    next.request(1, "ipc_invoke", {{"channel", "manuscripts:list"}, {"payload", Json::object()}});
    EXPECT_EQ(next.finish(), 0);
    expect_switched({step}, home_switch_marker_path(), round);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace vantor::backup::switch_test
