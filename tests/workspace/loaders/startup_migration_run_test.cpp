#include "migration/startup_migration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "migration/startup_migration_slot.h"
#include "persistence/store_access.h"
#include "persistence/store_load.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "migration/legacy_import.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::migration {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class StartupMigrationRunAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::migration::set_workspace_files_reload(&::vantor::workspace::loaders::hydrate_store_from_workspace_files);
  }
};
[[maybe_unused]] ::testing::Environment* const kStartupMigrationRunAccesses =
    ::testing::AddGlobalTestEnvironment(new StartupMigrationRunAccesses);
namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The previous generation's database where it kept it, made by the sqlite3 program.
fs::path make_quellmarch_db(const testing::TempHome& home) {
  const fs::path db = home.config() / "quell-march-desktop" / "quellmarch.db";
  fs::create_directories(db.parent_path());
  const fs::path script = home.root() / "fixture.sql";
  put_file(script, R"(
create table settings (api_key text, proxy_url text, chat_max_tokens_deepseek integer);
insert into settings values ('sk-legacy', 'http://127.0.0.1:9', 4096);
create table chat_sessions (id text, title text, created_at integer, updated_at integer);
insert into chat_sessions values ('legacy-1', 'Old chat', 1, 1);
create table chat_messages (id text, session_id text, role text, content text, timestamp integer);
insert into chat_messages values ('lm-1', 'legacy-1', 'user', 'hello', 5);
)");
  const std::string command = fmt::format("sqlite3 '{}' < '{}'", db.string(), script.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // An old modification time, so that any write shows.
  fs::last_write_time(db, fs::last_write_time(db) - std::chrono::hours(48));
  return db;
}

store::AppStore store_in(const fs::path& workspace) {
  store::AppStore store;
  store.active_space_id = "default";
  store.settings = Json{{"workspace_dir", workspace.string()}};
  return store;
}

std::vector<double> progress_seen(const testing::EventRecorder& events) {
  std::vector<double> out;
  for (const Json& payload : events.payloads_of(kStatusEvent)) out.push_back(payload["progress"].get<double>());
  return out;
}

// Installs run services for one test and removes them again.
struct ScopedRunServices {
  explicit ScopedRunServices(RunServices services) { set_run_services(std::move(services)); }
  ~ScopedRunServices() { set_run_services({}); }
};

StartupMigrationStatus current_status(AppState& state) {
  return *migration::status_slot(state).with([](const StartupMigrationStatus& s) { return s; }, "");
}

// Waits until the job has announced its end: "settings:updated" after a completed run,
// a "failed" status after a failed one; then gives it a moment to return.
StartupMigrationStatus wait_for_end(AppState& state, const testing::EventRecorder& events) {
  for (int i = 0; i < 2000; ++i) {
    const auto statuses = events.payloads_of(kStatusEvent);
    const bool failed = !statuses.empty() && statuses.back()["status"] == "failed";
    if (failed || !events.payloads_of("settings:updated").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return current_status(state);
}

TEST(LegacyMarkdownUpgrade, TurnsFilesIntoPackagesAndSkipsTakenNames) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  EXPECT_EQ(*migrate_legacy_markdown_manuscripts(workspace), Json::parse(R"({"found":0,"upgraded":0,"skipped":0})"));

  put_file(workspace / "manuscripts" / "drafts" / "Idea.MD", "# idea\n");
  put_file(workspace / "manuscripts" / "taken.md", "stays");
  put_file(workspace / "manuscripts" / "taken" / "note.txt", "a folder of the same name");
  auto counts = migrate_legacy_markdown_manuscripts(workspace);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, Json::parse(R"({"found":2,"upgraded":1,"skipped":1})"));

  const fs::path package = workspace / "manuscripts" / "drafts" / "Idea";
  EXPECT_FALSE(fs::exists(workspace / "manuscripts" / "drafts" / "Idea.MD"));
  const Json manifest = Json::parse(bytes_of(package / "manifest.json"));
  EXPECT_EQ(manifest["title"], "Idea");
  EXPECT_EQ(bytes_of(workspace / "manuscripts" / "taken.md"), "stays");

  // A second run finds only what was skipped.
  EXPECT_EQ(*migrate_legacy_markdown_manuscripts(workspace), Json::parse(R"({"found":1,"upgraded":0,"skipped":1})"));

  // A file that is not UTF-8 stops the upgrade with an error.
  put_file(workspace / "manuscripts" / "bad.md", "\xff\xfe");
  EXPECT_FALSE(migrate_legacy_markdown_manuscripts(workspace));
}

TEST(StartupMigrationRun, ImportsUpgradesAndIsDoneAfterARestart) {
  testing::TempHome home;
  const fs::path db = make_quellmarch_db(home);
  const std::string db_bytes = bytes_of(db);
  const auto db_time = fs::last_write_time(db);
  const fs::path workspace = home.root() / "ws";
  put_file(workspace / "manuscripts" / "first.md", "# first");
  put_file(workspace / "manuscripts" / "sub" / "second.md", "# second");
  const fs::path store_path = home.root() / "state" / "vantor-state.json";

  store::AppStore loaded = store_in(workspace);
  ASSERT_TRUE(normalize_workspace_dir_setting(loaded));
  const auto probed = probe_startup_migration(loaded, store_path);
  ASSERT_EQ(probed.status, "pending");
  EXPECT_TRUE(probed.needs_db_import);
  EXPECT_TRUE(probed.needs_project_upgrade);

  testing::EventRecorder events;
  AppState state(store_path, std::move(loaded));
  (void)migration::status_slot(state).with([&](StartupMigrationStatus& s) { s = probed; }, "");
  auto answer = start_startup_migration(events, state);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["status"], "running");
  const auto done = wait_for_end(state, events);
  EXPECT_EQ(done.status, "completed") << done.error.value_or("");
  EXPECT_EQ(progress_seen(events), (std::vector<double>{0.02, 0.05, 0.28, 0.58, 0.78, 0.78, 0.9, 1.0}))
      << "the upgrade result repeats the project step's progress";
  EXPECT_EQ(done.project_upgrade_counts, Json::parse(R"({"found":2,"upgraded":2,"skipped":0})"));
  EXPECT_EQ(events.payloads_of("space:changed").size(), 1u);
  EXPECT_EQ(events.payloads_of("settings:updated").size(), 1u);

  // The receipt beside the store says so.
  const auto receipt = load_startup_migration_receipt(store_path);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->status, "completed");
  EXPECT_EQ(receipt->version, 2);
  EXPECT_EQ(receipt->legacy_db_path, db.string());
  EXPECT_EQ((*receipt->imported_counts)["chatSessions"], 1);
  EXPECT_EQ((*receipt->imported_counts)["chatMessages"], 1);

  // The manuscripts are packages now.
  EXPECT_FALSE(fs::exists(workspace / "manuscripts" / "first.md"));
  EXPECT_TRUE(fs::is_regular_file(workspace / "manuscripts" / "first" / "manifest.json"));
  EXPECT_TRUE(fs::is_regular_file(workspace / "manuscripts" / "sub" / "second" / "manifest.json"));

  // The live store holds the import; the legacy database was only read.
  auto settings = persistence::with_store(state, [](const store::AppStore& s) { return s.settings; });
  EXPECT_EQ((*settings)["chat_max_tokens_deepseek"], 4096);
  EXPECT_EQ(bytes_of(db), db_bytes);
  EXPECT_EQ(fs::last_write_time(db), db_time);

  // A second start in this process has nothing left to do.
  events.clear();
  auto again = start_startup_migration(events, state);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["status"], "completed");
  EXPECT_EQ(events.payloads_of(kStatusEvent).size(), 1u);

  // After a restart the probe finds the finished import.
  store::AppStore reloaded = persistence::load_store(store_path);
  EXPECT_EQ(reloaded.chat_sessions.size(), 1u);
  ASSERT_TRUE(normalize_workspace_dir_setting(reloaded));
  const auto after_restart = probe_startup_migration(reloaded, store_path);
  EXPECT_EQ(after_restart.status, "completed");
  EXPECT_FALSE(after_restart.should_show_modal);
  EXPECT_EQ(bytes_of(db), db_bytes);
  EXPECT_EQ(fs::last_write_time(db), db_time);
}

TEST(StartupMigrationRun, ManuscriptsOnlyImportsNoDatabase) {
  testing::TempHome home;
  // The older generation's own workspace folder, where it kept manuscripts as plain
  // Markdown files.
  const fs::path base = home.home() / ".quellmarch";
  put_file(base / "spaces" / "default" / "manuscripts" / "only.md", "# only");
  AppState state(home.root() / "vantor-state.json", store_in(base));
  const auto probed = probe_startup_migration(store_in(base), state.store_path);
  ASSERT_EQ(probed.status, "pending");
  ASSERT_FALSE(probed.needs_db_import);
  (void)migration::status_slot(state).with([&](StartupMigrationStatus& s) { s = probed; }, "");

  testing::EventRecorder events;
  ASSERT_TRUE(start_startup_migration(events, state));
  const auto done = wait_for_end(state, events);
  EXPECT_EQ(done.status, "completed") << done.error.value_or("");
  EXPECT_EQ(progress_seen(events), (std::vector<double>{0.02, 0.05, 0.24, 0.62, 0.62, 0.9, 1.0}));
  std::vector<std::string> steps;
  for (const Json& payload : events.payloads_of(kStatusEvent)) {
    const std::string step = payload["currentStep"].get<std::string>();
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"准备迁移", "检查当前工作区", "升级工程文件", "保存新版数据", "迁移完成"}));
  EXPECT_EQ(done.message, "旧稿件工程升级完成。已升级 1 个 Markdown 稿件，跳过 0 个已有同名工程的文件。");

  const auto receipt = load_startup_migration_receipt(state.store_path);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->status, "completed");
  EXPECT_FALSE(receipt->imported_counts);
  EXPECT_FALSE(receipt->legacy_db_path);
  EXPECT_FALSE(persistence::with_store(state, [](const store::AppStore& s) { return s.legacy_imported_at; })->has_value());
}

TEST(StartupMigrationRun, WritesMadeDuringTheRunSurviveIt) {
  testing::TempHome home;
  make_quellmarch_db(home);
  const fs::path workspace = home.root() / "ws";
  store::AppStore loaded = store_in(workspace);
  loaded.settings["theme"] = "light";
  AppState state(home.root() / "vantor-state.json", std::move(loaded));
  (void)migration::status_slot(state).with(
      [&](StartupMigrationStatus& s) { s = probe_startup_migration(store::AppStore{store_in(workspace)}, state.store_path); },
      "");

  // While the run works on its copy, the user saves a setting and starts a chat.
  ScopedRunServices services({[&](const fs::path&, store::AppStore&) -> Result<void> {
    return persistence::with_store_mut(state, [](store::AppStore& live) {
      live.settings["theme"] = "dark";
      live.chat_sessions.push_back(store::ChatSessionRecord{.id = "new-during-run",
                                                     .title = "New",
                                                     .created_at = "9",
                                                     .updated_at = "9",
                                                     .metadata = {},
                                                     .deleted_at = {},
                                                     .archived_at = {}});
    });
  }});
  testing::EventRecorder events;
  ASSERT_TRUE(start_startup_migration(events, state));
  ASSERT_EQ(wait_for_end(state, events).status, "completed");

  auto live = *persistence::with_store(state, [](const store::AppStore& s) { return s; });
  EXPECT_EQ(live.settings["theme"], "dark");
  EXPECT_EQ(live.settings["api_key"], "sk-legacy");
  ASSERT_EQ(live.chat_sessions.size(), 2u);
  EXPECT_EQ(live.chat_sessions[0].id, "legacy-1");
  EXPECT_EQ(live.chat_sessions[1].id, "new-during-run");
  EXPECT_TRUE(live.legacy_imported_at);
}

TEST(StartupMigrationRun, StartsOneJobAndRecordsFailures) {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state(home.root() / "vantor-state.json", store_in(home.root() / "ws"));

  // Nothing to do: the status is announced and answered unchanged.
  auto idle = start_startup_migration(events, state);
  ASSERT_TRUE(idle);
  EXPECT_EQ((*idle)["status"], "not-needed");
  EXPECT_EQ(events.payloads_of(kStatusEvent).size(), 1u);

  // A second start while the job runs starts nothing.
  make_quellmarch_db(home);
  (void)migration::status_slot(state).with(
      [&](StartupMigrationStatus& s) { s = probe_startup_migration(store_in(home.root() / "ws"), state.store_path); },
      "");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs = 0;
  {
    ScopedRunServices services({[&](const fs::path&, store::AppStore&) -> Result<void> {
      ++runs;
      released.wait();
      return fail("sign-in store unreadable");
    }});
    events.clear();
    ASSERT_TRUE(start_startup_migration(events, state));
    auto second = start_startup_migration(events, state);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["status"], "running");
    release.set_value();
    const auto failed = wait_for_end(state, events);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.error, "sign-in store unreadable");
    EXPECT_EQ(failed.current_step, "迁移失败");
    EXPECT_EQ(failed.progress, 0.0);
    EXPECT_TRUE(failed.needs_db_import);
  }
  EXPECT_EQ(runs.load(), 1);
  auto receipt = load_startup_migration_receipt(state.store_path);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->status, "failed");
  EXPECT_EQ(receipt->last_error, "sign-in store unreadable");
  // The failed run left the live store as it was.
  EXPECT_FALSE(persistence::with_store(state, [](const store::AppStore& s) { return s.legacy_imported_at; })->has_value());

  // A database import without a database path fails at once.
  (void)migration::status_slot(state).with(
      [](StartupMigrationStatus& s) {
        s.status = "pending";
        s.legacy_db_path.reset();
      },
      "");
  events.clear();
  ASSERT_TRUE(start_startup_migration(events, state));
  const auto no_path = wait_for_end(state, events);
  EXPECT_EQ(no_path.status, "failed");
  EXPECT_EQ(no_path.error, "legacy db path is unavailable");
}

}  // namespace
}  // namespace vantor::migration
