#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/backup_world.h"
#include "support/killable_program.h"

namespace vantor::testing::backup {
namespace {

struct KillRun {
  int kills_mid_backup = 0;
  std::vector<std::string> changed;
  Json last_backup;
  Json check;
};

// Programs in one home killed again and again while their backup runs.
KillRun kill_backups_in(const TempHome& home, int kills, unsigned seed) {
  seed_world(home, 6 << 20);
  KillRun result;
  {
    BackupProgram setup(home);
    await_signed_out_start(setup.child());
    setup.call("backup:save-settings", {{"target", {{"kind", "folder"}, {"location", (home.root() / "repo").string()}}},
                                        {"password", "kill-test-pass"}});
    EXPECT_EQ(setup.call("backup:test-target")["ok"], true);
    EXPECT_EQ(setup.child().finish(60s), 0);
  }
  const FolderSnapshot before = live_world(home);
  std::mt19937 random(seed);
  for (int attempt = 0; result.kills_mid_backup < kills && attempt < kills * 3; ++attempt) {
    std::mutex lock;
    bool running = false, finished = false;
    KillableProgram program(home, [&](const Json& line) {
      std::lock_guard guard(lock);
      if (line.value("event", "") == "backup:progress" && line["payload"].value("state", "") == "running") running = true;
      if (line.value("event", "") == "backup:finished") finished = true;
    });
    program.send(1, "backup:run-now", Json::object());
    program.pump_until([&] { std::lock_guard guard(lock); return running || finished; }, 60s);
    // Somewhere in the staging, the sending or the retention.
    program.pump_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
    bool mid_backup;
    {
      std::lock_guard guard(lock);
      mid_backup = running && !finished;
    }
    program.kill();
    result.kills_mid_backup += mid_backup;
  }
  const FolderSnapshot now = live_world(home);
  result.changed = changed_paths(before, now);
  // Which members of the store changed, so a failure says what was written.
  for (std::string& path : result.changed) {
    if (path != "home/vantor-state.json" || !before.contains(path) || !now.contains(path)) continue;
    const Json patch = Json::diff(Json::parse(before.at(path), nullptr, false), Json::parse(now.at(path), nullptr, false));
    for (const Json& step : patch) path += " " + step.value("op", "") + " " + step.value("path", "");
  }
  BackupProgram after(home);
  result.last_backup = after.backup_now();
  result.check = after.call("backup:check");
  return result;
}

TEST(BackupKillsHeadless, KillsMidBackupLeaveTheLiveWorldAsItWasAndTheNextBackupGoesThrough) {
  constexpr int kHomes = 5;
  constexpr int kKillsEach = 21;
  // The homes are made and removed here, one after the other: each sets this process's
  // variables while it lives, and puts back the ones it found.
  std::vector<std::unique_ptr<TempHome>> homes;
  for (int i = 0; i < kHomes; ++i) homes.push_back(std::make_unique<TempHome>());
  std::vector<KillRun> runs(kHomes);
  std::vector<std::thread> threads;
  for (int i = 0; i < kHomes; ++i) {
    threads.emplace_back([&, i] { runs[i] = kill_backups_in(*homes[i], kKillsEach, 17u + static_cast<unsigned>(i)); });
  }
  for (auto& thread : threads) thread.join();
  while (!homes.empty()) homes.pop_back();
  int kills = 0;
  for (const KillRun& run : runs) {
    kills += run.kills_mid_backup;
    EXPECT_TRUE(run.changed.empty()) << "changed in the live world: " << ::testing::PrintToString(run.changed);
    EXPECT_EQ(run.last_backup["ok"], true) << run.last_backup.dump();
    EXPECT_EQ(run.check, (Json{{"damaged", Json::array()}, {"ok", true}}));
  }
  std::printf("%d programs killed while their backup ran\n", kills);
  EXPECT_GE(kills, 100);
}

// A program killed while restic holds the repository's lock leaves the lock behind, and
// restic never takes it away by itself. The next program's check, plan and restore
// clear such a stale lock first rather than say another program uses the repository:
// the kills land in a backup, whose lock is shared, and in a check, whose lock is
// exclusive and keeps even a restore out.
// Whether a process started for `home` still runs: a restic whose program was killed
// ends a moment after it, and until then its lock is not stale, so no unlock removes it.
bool runs_for_home(const TempHome& home) {
  const std::string root = home.root().string();
  std::error_code listing;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", listing)) {
    const std::string environ = read_proc_file(entry.path() / "environ");
    if (entry.path().filename() != std::to_string(::getpid()) && environ.find(root) != std::string::npos) return true;
  }
  return false;
}

TEST(BackupKillsHeadless, ALockAKilledRunLeftKeepsNoCheckPlanOrRestoreOut) {
  TempHome home;
  seed_world(home);
  const fs::path locks = home.root() / "repo" / "locks";
  std::string snapshot;
  {
    BackupProgram setup(home);
    setup.call("backup:save-settings", {{"target", {{"kind", "folder"}, {"location", (home.root() / "repo").string()}}},
                                        {"password", "kill-test-pass"}});
    EXPECT_EQ(setup.call("backup:test-target")["ok"], true);
    const Json done = setup.backup_now();
    ASSERT_EQ(done["ok"], true) << done.dump();
    snapshot = done.value("snapshotId", "");
    EXPECT_EQ(setup.child().finish(60s), 0);
  }
  // A restic killed while it writes its lock leaves the write's temporary file
  // ("<id>-tmp-<n>") in the folder: no lock, and restic passes it over.
  const auto locked = [&] {
    std::error_code error;
    for (fs::directory_iterator entry(locks, error), end; !error && entry != end; entry.increment(error)) {
      if (entry->path().filename().string().find("-tmp-") == std::string::npos) return true;
    }
    return false;
  };
  // Kills a program while restic holds its lock for the call, until a kill leaves the
  // lock behind (one that lands as restic lets go leaves none).
  const auto kill_holding_lock = [&](const std::string& channel, const Json& payload) {
    EXPECT_FALSE(locked()) << "a stale lock stayed before " << channel;
    for (int attempt = 0; attempt < 10 && !locked(); ++attempt) {
      KillableProgram program(home);
      program.send(1, channel, payload);
      EXPECT_TRUE(program.pump_until(locked, 60s)) << channel;
      program.kill();
      for (int wait = 0; wait < 600 && runs_for_home(home); ++wait) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(locked()) << "no kill during " << channel << " left its lock";
  };
  const Json all = {{"snapshotId", snapshot}, {"scope", {{"kind", "all"}}}};

  kill_holding_lock("backup:run-now", Json::object());
  {
    BackupProgram next(home);
    EXPECT_EQ(next.call("backup:check"), (Json{{"damaged", Json::array()}, {"ok", true}}));
    EXPECT_EQ(next.child().finish(60s), 0);
  }
  kill_holding_lock("backup:check", Json::object());
  {
    BackupProgram next(home);
    Json plan = next.call("backup:plan-restore", all);
    EXPECT_EQ(plan["checked"], true) << plan.dump();
    EXPECT_EQ(plan["damaged"], false) << plan.dump();
    EXPECT_EQ(next.child().finish(60s), 0);
  }
  // The plan's checked copy goes with the next start, so the restore brings the snapshot
  // back itself.
  kill_holding_lock("backup:check", Json::object());
  {
    BackupProgram next(home);
    const Json restored = next.call("backup:restore", {{"snapshotId", snapshot},
                                                       {"scope", {{"kind", "manuscript"}, {"id", "chapter-1.md"}}},
                                                       {"confirmed", true}});
    EXPECT_TRUE(restored.contains("restored")) << restored.dump();
    EXPECT_EQ(next.child().finish(60s), 0);
  }
}

}  // namespace
}  // namespace vantor::testing::backup
