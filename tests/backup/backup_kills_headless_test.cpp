#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/backup_world.h"
#include "support/folder_snapshot.h"
#include "support/killable_program.h"

namespace vantor::testing::backup {
namespace {

// The creator's files as the program leaves them: the workspace and the store folder,
// without what the program writes whatever it is asked (logs, indexes, its lock; the
// sign-in cache, the model configuration and the listener's secret, with the credential
// file holding it, that every start writes again; the temporary sibling of these files'
// or the store's write a kill cut short, which the next start removes) and the backups'
// own folder. That the backup password is still in the credential file shows in the last
// backup going through.
FolderSnapshot live_world(const TempHome& home) {
  FolderSnapshotOptions options;
  options.skip = [](std::string_view relative) {
    const auto temporary_of = [&](std::string_view file) {
      return relative.starts_with(file) && relative.substr(file.size()).starts_with(".tmp.");
    };
    for (std::string_view rewritten : {"auth-state.json", "model-config.json", "credentials.json", "listener-ipc-secret"}) {
      if (relative == rewritten || temporary_of(rewritten)) return true;
    }
    if (temporary_of("vantor-state.json")) return true;
    return relative == "backup" || relative.starts_with("backup/") || program_background_write(relative);
  };
  FolderSnapshot world;
  for (const auto& [path, bytes] : folder_snapshot(workspace_of(home), options)) world["workspace/" + path] = bytes;
  for (const auto& [path, bytes] : folder_snapshot(home.config() / "Vantor", options)) world["home/" + path] = bytes;
  // The assistant listener's status, which every start records as it finds its port
  // free or taken (the homes here share one port), is not the creator's.
  if (auto store = world.find("home/vantor-state.json"); store != world.end()) {
    Json document = Json::parse(store->second, nullptr, false);
    if (document.is_object() && document.contains("assistantState") && document["assistantState"].is_object()) {
      document["assistantState"].erase("listening");
      document["assistantState"].erase("lastError");
      store->second = document.dump();
    }
  }
  return world;
}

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

}  // namespace
}  // namespace vantor::testing::backup
