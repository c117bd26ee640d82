// Programs killed (SIGKILL, restic with them) while a whole restore or its plan runs:
// while restic brings the snapshot back into the scratch folder, while the copy is
// checked against its manifest, and while it is staged as the home the next start
// switches to. After each kill the live home and workspace are as they were, byte for
// byte, and the next start has exactly one home, with nothing of the cut-off restore
// left beside it; a restore that got as far as its switch is carried out by that start.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/backup_world.h"
#include "support/killable_program.h"

namespace vantor::testing::backup {
namespace {

constexpr int kHomes = 4;
// Kills inside the restore wanted across the homes, and the time they get.
constexpr int kKillsWanted = 100;
constexpr auto kKillTime = 70s;
constexpr const char* kEditedAfterBackup = "# 第一章\n备份之后改的\n";

struct Counts {
  int before_restic = 0;  // the request read, restic not started yet
  int in_restic = 0;      // restic bringing the snapshot back, or the copy checked against its manifest
  int after_restic = 0;   // the checked copy staged as the home the next start switches to
  int in_plans = 0;       // of all these, kills of a plan rather than a restore
  int switched = 0;       // restores that got to their switch
  int in_restore() const { return before_restic + in_restic + after_restic; }
};

bool taken(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// What a cut-off restore may leave beside a live folder: its scratch copy, a restored
// copy no switch names, an import's unpacked file.
std::vector<std::string> leftovers_beside(const fs::path& live) {
  std::vector<std::string> found;
  std::error_code error;
  const std::string name = live.filename().string();
  for (const auto& entry : fs::directory_iterator(live.parent_path(), error)) {
    const std::string other = entry.path().filename().string();
    for (const char* kind : {".restored-", ".restoring-", ".importing-"}) {
      if (other.starts_with(name + kind)) found.push_back(other);
    }
  }
  return found;
}

class RestoreKills {
 public:
  RestoreKills(const TempHome& home, unsigned seed) : home_(home), random_(seed) {}

  // A small world backed up to a folder, then edited, so a restore carried out shows.
  void set_up() {
    seed_world(home_, 64 << 10);
    BackupProgram setup(home_);
    setup.call("backup:save-settings", {{"target", {{"kind", "folder"}, {"location", (home_.root() / "repo").string()}}},
                                        {"password", "restore-kill-pass"}});
    EXPECT_EQ(setup.call("backup:test-target")["ok"], true);
    const Json done = setup.backup_now();
    EXPECT_EQ(done["ok"], true) << done.dump();
    snapshot_ = done.value("snapshotId", "");
    restored_text_ = read_file(chapter());
    EXPECT_EQ(setup.child().finish(60s), 0);
    write_file(chapter(), kEditedAfterBackup);
    before_ = live_world(home_);
  }

  // Kills programs in the middle of their restores until `total` (shared by the homes)
  // reaches what is wanted or the time is up.
  void run(std::atomic<int>& total, std::chrono::steady_clock::time_point deadline) {
    if (snapshot_.empty()) return;
    while (total.load() < kKillsWanted && std::chrono::steady_clock::now() < deadline && !failed()) {
      // One plan in four; the rest are whole restores, which may reach their switch.
      const bool plan = random_() % 4 == 0;
      const int outcome = kill_one(plan);
      if (outcome > 0) total.fetch_add(1);
    }
  }

  // The last start: one home, nothing waiting, the live world as the last kill left it.
  void finish() {
    {
      HeadlessChild last(home_);
      EXPECT_TRUE(last.request(1, "ipc_invoke", {{"channel", "backup:status"}, {"payload", Json::object()}}, 60s)
                      .contains("ok"));
      note_one_home("the last start");
      EXPECT_EQ(last.finish(60s), 0);
    }
    if (switch_due_) {
      // The last restore got to its switch: that start carried it out.
      EXPECT_EQ(read_file(chapter()), restored_text_);
    } else {
      EXPECT_EQ(changed_paths(before_, live_world(home_)), std::vector<std::string>{}) << "at the end";
    }
  }

  const Counts& counts() const { return counts_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  fs::path live_home() const { return home_.config() / "Vantor"; }
  fs::path chapter() const { return workspace_of(home_) / "manuscripts" / "chapter-1.md"; }
  fs::path marker() const { return home_.config() / "Vantor.home-switch.json"; }
  fs::path scratch() const { return home_.config() / ("Vantor.restoring-" + snapshot_); }
  bool failed() const { return problems_.size() >= 5; }

  // Exactly one home after a start: the live one with its store, no switch waiting and
  // nothing of a cut-off restore beside it or beside the workspace.
  void note_one_home(const std::string& when) {
    if (!taken(live_home() / "vantor-state.json")) problems_.push_back(when + ": no live home");
    if (taken(marker())) problems_.push_back(when + ": a switch still waits");
    for (const fs::path& live : {live_home(), workspace_of(home_)}) {
      for (const std::string& left : leftovers_beside(live)) problems_.push_back(when + ": left beside: " + left);
    }
  }

  // One program: started, checked, asked for a plan or a restore, killed at a moment
  // picked from how long the last ones took. Answers 1 for a kill inside the restore,
  // 0 when it got to its end (an answer or its switch), -1 when the program did not
  // start as it should.
  int kill_one(bool plan) {
    const std::string label = "kill " + std::to_string(kills_ + 1) + (plan ? " (plan)" : " (restore)");
    std::mutex lock;
    bool answered = false;
    std::string refused_start;  // a start's one line when it does not serve
    KillableProgram program(home_, [&](const Json& line) {
      const auto id = line.find("id");
      std::lock_guard guard(lock);
      if (id != line.end() && id->is_number_integer() && id->get<int>() == 7) answered = true;
      if (id != line.end() && id->is_null()) refused_start = line.dump();
    });
    // The start is over once a call is answered, and the backups' start on that call
    // has cleared what a cut-off restore left.
    if (const Json status = program.invoke("backup:status", Json::object(), 60s); !status.contains("ok")) {
      std::lock_guard guard(lock);
      problems_.push_back(label + ": the program did not serve after its start: " + status.dump() + " " + refused_start);
      return -1;
    }
    note_one_home(label + ", at the start");
    if (switch_due_) {
      // The restore before got to its switch: this start carried it out.
      switch_due_ = false;
      if (read_file(chapter()) != restored_text_) problems_.push_back(label + ": the restored world is not live");
      write_file(chapter(), kEditedAfterBackup);
      program.kill();
      before_ = live_world(home_);
      return 0;
    }
    Json payload = {{"snapshotId", snapshot_}, {"scope", {{"kind", "all"}}}};
    if (!plan) payload["confirmed"] = true;
    const std::int64_t usual = plan ? plan_ms_ : restore_ms_;
    const auto wait = std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(0, usual * 11 / 10)(random_));
    // restic's part is most of a restore: one restore in three is killed only once the
    // copy has passed its checks, while it is staged as the waiting home.
    const bool late = !plan && random_() % 3 == 0;
    const auto sent = std::chrono::steady_clock::now();
    program.send(7, plan ? "backup:plan-restore" : "backup:restore", payload);
    const auto is_answered = [&] {
      std::lock_guard guard(lock);
      return answered;
    };
    bool done = false;
    if (late) {
      // Watched on the disk, closer than the program's lines could tell: the staging
      // takes a few milliseconds.
      const auto limit = sent + 60s;
      while (!taken(scratch() / ".verified") && !taken(marker()) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(100us);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, staging_us_)(random_)));
    } else {
      done = program.pump_until(is_answered, wait);
    }
    program.kill();
    done = done || is_answered();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    if (done || taken(marker())) {
      if (done && !late) (plan ? plan_ms_ : restore_ms_) = std::max<std::int64_t>(took.count(), 50);
      // A late kill that came after the switch was written: the next ones come sooner.
      if (late) staging_us_ = std::max(200, staging_us_ * 3 / 4);
      if (!plan) {
        ++counts_.switched;
        switch_due_ = true;
      }
      return 0;
    }
    // The kill came before the answer would: the restore usually takes longer than this.
    if (!late) (plan ? plan_ms_ : restore_ms_) = std::max((plan ? plan_ms_ : restore_ms_), took.count() * 9 / 10);
    ++kills_;
    if (!taken(scratch())) {
      ++counts_.before_restic;
    } else if (!taken(scratch() / ".verified")) {
      ++counts_.in_restic;
    } else {
      ++counts_.after_restic;
      // Killed while staging: the window is at least this long.
      if (late) staging_us_ = std::min(400000, staging_us_ * 5 / 4);
    }
    counts_.in_plans += plan;
    const std::vector<std::string> changed = changed_paths(before_, live_world(home_));
    for (const std::string& path : changed) problems_.push_back(label + ": the live world changed: " + path);
    return 1;
  }

  const TempHome& home_;
  std::mt19937 random_;
  std::string snapshot_;
  std::string restored_text_;
  FolderSnapshot before_;
  // How long a plan and a restore took when last let run to their end; a kill is
  // placed somewhere up to a tenth past it.
  std::int64_t plan_ms_ = 1000;
  std::int64_t restore_ms_ = 1200;
  // How long after the copy passed its checks a late kill may come, in microseconds.
  int staging_us_ = 5000;
  bool switch_due_ = false;
  int kills_ = 0;
  Counts counts_;
  std::vector<std::string> problems_;
};

TEST(RestoreKillsHeadless, KillsInsideARestoreOrItsPlanLeaveTheLiveWorldAsItWasAndOneHomeAfter) {
  if (!fs::exists("/usr/bin/restic")) GTEST_SKIP() << "restic is not installed here";
  // The homes are made and removed here, one after the other: each sets this process's
  // variables while it lives, and puts back the ones it found.
  std::vector<std::unique_ptr<TempHome>> homes;
  for (int i = 0; i < kHomes; ++i) homes.push_back(std::make_unique<TempHome>());
  std::vector<std::unique_ptr<RestoreKills>> runs;
  for (int i = 0; i < kHomes; ++i) runs.push_back(std::make_unique<RestoreKills>(*homes[i], 159u + static_cast<unsigned>(i)));
  std::atomic<int> total{0};
  {
    std::vector<std::thread> threads;
    for (auto& run : runs) threads.emplace_back([&run] { run->set_up(); });
    for (auto& thread : threads) thread.join();
  }
  const auto deadline = std::chrono::steady_clock::now() + kKillTime;
  {
    std::vector<std::thread> threads;
    for (auto& run : runs) threads.emplace_back([&] { run->run(total, deadline); });
    for (auto& thread : threads) thread.join();
  }
  Counts all;
  for (auto& run : runs) {
    run->finish();
    const Counts& counts = run->counts();
    all.before_restic += counts.before_restic;
    all.in_restic += counts.in_restic;
    all.after_restic += counts.after_restic;
    all.in_plans += counts.in_plans;
    all.switched += counts.switched;
    EXPECT_EQ(run->problems(), std::vector<std::string>{});
  }
  runs.clear();
  while (!homes.empty()) homes.pop_back();
  std::printf("%d kills inside a restore or its plan (%d before restic started, %d inside restic's restore or the "
              "manifest check, %d while the copy was staged; %d of them in plans); %d restores got to their switch\n",
              all.in_restore(), all.before_restic, all.in_restic, all.after_restic, all.in_plans, all.switched);
  EXPECT_GE(all.in_restore(), kKillsWanted);
  EXPECT_GE(all.in_restic, kKillsWanted / 2);
  EXPECT_GE(all.after_restic, 3);
}

}  // namespace
}  // namespace vantor::testing::backup
