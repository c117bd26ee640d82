/*
 * Drives the whole program over its call channels to back up a seeded home into a local folder
 * with restic. The tests follow one order: seed the home, start the program, save a target and
 * password, let the target test create the repository, then run backups and read the status. They
 * cover what a repeat backup adds, where the password may appear, and the wording of failures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/backup_world.h"

namespace vantor::testing::backup {
namespace {

constexpr std::string_view kPassword = "correct-horse-7731-battery";

Json folder_target(const TempHome& home) { return {{"kind", "folder"}, {"location", (home.root() / "repo").string()}}; }

// Every file below `folder` whose bytes hold `secret`.
std::vector<fs::path> files_holding(const fs::path& folder, std::string_view secret) {
  // Errors end the walk quietly, so the result is what was found up to then; a missing folder
  // gives an empty list.
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && read_file(it->path()).find(secret) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

TEST(BackupHeadless, BacksUpToAFolderAndASecondRunAfterOneEditAddsLittle) {
  TempHome home;
  seed_world(home, 8 << 20);
  BackupProgram program(home);

  Json saved = program.call("backup:save-settings", {{"target", folder_target(home)}, {"password", kPassword}});
  EXPECT_EQ(saved["schedule"]["enabled"], true) << "a target set turns the daily schedule on";
  EXPECT_EQ(saved["schedule"]["interval"], "daily");
  EXPECT_EQ(saved["hasPassword"], true);
  EXPECT_EQ(saved["resticAvailable"], true);
  EXPECT_FALSE(saved.dump().contains(kPassword));
  // The schedule a save starts is announced, so a screen shows when the next backup is
  // without asking again.
  Json announced = program.child().wait_for_event(
      "backup:progress", [](const Json& payload) { return payload.contains("nextAt"); }, 30s)["payload"];
  EXPECT_EQ(announced["state"], "idle") << announced.dump();
  // The first test of an empty folder creates the repository and says so with "initialized"; the
  // second finds it there. Backups below depend on this step having run.
  EXPECT_EQ(program.call("backup:test-target"), (Json{{"initialized", true}, {"ok", true}}));
  EXPECT_EQ(program.call("backup:test-target"), (Json{{"initialized", false}, {"ok", true}}));

  Json first = program.backup_now();
  ASSERT_EQ(first["ok"], true) << first.dump();
  Json status = program.call("backup:status");
  EXPECT_EQ(status["state"], "idle");
  // Copied now, because the next backup replaces lastSuccess and both runs are compared later.
  const Json first_success = status["lastSuccess"];
  EXPECT_EQ(first_success["snapshotId"], first["snapshotId"]);
  EXPECT_GT(first_success["addedBytes"].get<std::uint64_t>(), 8u << 20);
  EXPECT_TRUE(status.contains("nextAt")) << status.dump();

  // One manuscript edited: the second snapshot adds a small part of the first.
  const fs::path chapter = workspace_of(home) / "manuscripts" / "chapter-2.md";
  // Appending keeps the old text, so nearly all the data is already in the repository and only the
  // edit and its bookkeeping should be sent.
  write_file(chapter, read_file(chapter) + "新加的一段。\n");
  Json second = program.backup_now();
  ASSERT_EQ(second["ok"], true) << second.dump();
  const Json second_success = program.call("backup:status")["lastSuccess"];
  const auto first_added = first_success["addedBytes"].get<std::uint64_t>();
  const auto second_added = second_success["addedBytes"].get<std::uint64_t>();
  std::printf("first backup: %llu bytes added in %lld ms; second after one edited manuscript: %llu bytes in %lld ms\n",
              static_cast<unsigned long long>(first_added), first_success["durationMs"].get<long long>(),
              static_cast<unsigned long long>(second_added), second_success["durationMs"].get<long long>());
  // Multiplying avoids integer division: if the first run added 8,400,000 bytes, the second must
  // stay below 420,000.
  EXPECT_LT(second_added * 20, first_added) << "the second backup should add under 5% of the first";

  // Retention keeps the last snapshot of each day: the day's first one is gone.
  Json snapshots = program.call("backup:list-snapshots")["snapshots"];
  ASSERT_EQ(snapshots.size(), 1u) << snapshots.dump();
  // The survivor has to be the newer snapshot, so the edit is the version that is kept.
  EXPECT_EQ(snapshots[0]["id"], second["snapshotId"]);
  EXPECT_EQ(snapshots[0]["counts"]["manuscripts"], 3);
  EXPECT_EQ(snapshots[0]["counts"]["mediaItems"], 1) << "thumbnails are derived and stay out";
  EXPECT_EQ(snapshots[0]["appVersion"], "2.2.0");
  EXPECT_GT(snapshots[0]["sizeBytes"].get<std::uint64_t>(), 8u << 20);
  EXPECT_EQ(snapshots[0]["shortId"].get<std::string>().size(), 8u);

  EXPECT_EQ(program.call("backup:check"), (Json{{"damaged", Json::array()}, {"ok", true}}));
  EXPECT_TRUE(files_holding(home.root() / "repo", kPassword).empty());
}

TEST(BackupHeadless, ThePasswordAndKeysNeverReachAnArgumentListAnEnvironmentOrALog) {
  TempHome home;
  // Much more data than in the other tests, so restic runs long enough for the watcher to catch it
  // in /proc.
  seed_world(home, 48 << 20);
  BackupProgram program(home);
  program.call("backup:save-settings", {{"target", folder_target(home)}, {"password", kPassword}});
  ASSERT_EQ(program.call("backup:test-target")["ok"], true);

  // Every restic this program starts, looked at while it runs.
  std::atomic<bool> done = false;
  std::atomic<int> seen = 0;
  std::vector<std::string> leaks;
  std::mutex leaks_lock;
  // Polls without a pause, since a short-lived restic could start and end between two slower
  // looks.
  std::thread watcher([&] {
    while (!done) {
      std::error_code listing;
      for (const auto& entry : fs::directory_iterator("/proc", listing)) {
        const std::string cmdline = read_proc_file(entry.path() / "cmdline");
        const std::string environ = read_proc_file(entry.path() / "environ");
        // Accepts restic by its full path or by its name somewhere in the command line, so a
        // process that merely carries the word is looked at too.
        if (!cmdline.starts_with(fs::absolute("/usr/bin/restic").string()) && cmdline.find("restic") == std::string::npos) continue;
        // The home's path in the environment ties a process to this test; a restic working for
        // another home is passed over.
        if (environ.find(home.root().string()) == std::string::npos) continue;
        ++seen;
        if (cmdline.find(kPassword) != std::string::npos || environ.find(kPassword) != std::string::npos) {
          std::lock_guard lock(leaks_lock);
          leaks.push_back(entry.path().string());
        }
      }
    }
  });
  Json finished = program.backup_now();
  // The watcher is stopped and joined before the first ASSERT. A failed ASSERT returns from the
  // test, and destroying a thread that is still joinable would end the whole process.
  done = true;
  watcher.join();
  ASSERT_EQ(finished["ok"], true) << finished.dump();
  // Without this count an empty leak list would prove nothing, as the watcher might have seen no
  // restic at all.
  EXPECT_GT(seen.load(), 0) << "no restic was seen running";
  // The message is built only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(leaks.empty()) << leaks.front();
  EXPECT_FALSE(program.child().stderr_tail().contains(kPassword));
  // Only the credential store holds it, nowhere else in the home or the repository.
  std::vector<fs::path> holders = files_holding(home.root(), kPassword);
  ASSERT_EQ(holders.size(), 1u) << holders.back();
  EXPECT_EQ(holders[0].filename(), "credentials.json");
  // Exactly mode 0600: the owner may read and write, and group and others get nothing.
  EXPECT_EQ(fs::status(holders[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(BackupHeadless, AWrongPasswordOrNoTargetFailsInTheUsersWords) {
  TempHome home;
  seed_world(home, 1 << 20);
  BackupProgram program(home);
  // No settings are saved yet, so the run must fail with a result that names the missing backup
  // location.
  Json none = program.backup_now();
  EXPECT_EQ(none["ok"], false);
  EXPECT_TRUE(none["error"].get<std::string>().contains("备份位置")) << none.dump();

  program.call("backup:save-settings", {{"target", folder_target(home)}, {"password", kPassword}});
  ASSERT_EQ(program.call("backup:test-target")["ok"], true);
  // The password in the call is tried without being saved, so a form can test an entry before it
  // is kept.
  Json tested = program.call("backup:test-target", {{"password", "not-the-password"}});
  EXPECT_EQ(tested["ok"], false);
  EXPECT_TRUE(tested["error"].get<std::string>().contains("密码不正确")) << tested.dump();

  // Saves the password alone; the target from the earlier save stays, so the backup reaches the
  // repository and fails on the password.
  program.call("backup:save-settings", {{"password", "not-the-password"}});
  Json failed = program.backup_now();
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["error"].get<std::string>().contains("密码不正确")) << failed.dump();
  Json status = program.call("backup:status");
  EXPECT_EQ(status["state"], "failed");
  // The status repeats the error of the finished run word for word, so a screen opened later shows
  // the same text.
  EXPECT_EQ(status["lastFailure"]["error"], failed["error"]);
  // This channel refuses the call outright, where the target test and the backup answer with "ok"
  // false.
  EXPECT_TRUE(program.refusal("backup:list-snapshots").contains("密码不正确"));
}

}  // namespace
}  // namespace vantor::testing::backup
