/*
 * Checks how the program decides at start whether older data must be moved, and how that decision
 * is stored and announced. The probe combines the workspace setting, a legacy database, Markdown
 * manuscripts and a JSON receipt into one status, so the tests build these on disk in a temporary
 * home and compare the resulting fields. Other tests cover the parts: JSON form and texts of the
 * status, updates to the copy held in the application state, reading and writing of the receipt,
 * the choice of workspace folder and the manuscript listing. Order matters in several tests, as
 * later steps rely on files written earlier.
 */
#include "migration/startup_migration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "migration/startup_migration_slot.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::migration {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream does not. Binary mode keeps the size equal
// to the text's length, which the fingerprint test counts on, and the temporary stream is closed
// at the end of the statement, so a modification time set afterwards is not overwritten by a late
// flush.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Binary mode leaves line breaks untouched, so checks on exact prefixes and on the last character
// see the real bytes. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A legacy database with `sessions` rows in chat_sessions, where the previous
// generation kept it by default.
fs::path make_legacy_db(const testing::TempHome& home, int sessions,
                        const char* folder = "quell-march-desktop") {
  const auto path = home.config() / folder / "quellmarch.db";
  fs::create_directories(path.parent_path());
  // OPEN_CREATE makes the file but not its folders, hence the call before. The connection closes
  // when the function returns, so callers can take a fingerprint of a finished file.
  SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("create table chat_sessions (id text)");
  for (int i = 0; i < sessions; ++i) db.exec("insert into chat_sessions values ('s')");
  return path;
}

// Replaces the first occurrence alone and leaves the text unchanged when the token is absent, so
// receipts without placeholders pass through as they are.
void replace_token(std::string& text, std::string_view token, const std::string& value) {
  if (auto at = text.find(token); at != std::string::npos) text.replace(at, token.size(), value);
}

store::AppStore store_with_workspace(const fs::path& workspace) {
  store::AppStore store;
  // The space id matches the `spaces/default` folder in which the tests place legacy manuscripts.
  store.active_space_id = "default";
  store.settings = Json{{"workspace_dir", workspace.string()}};
  return store;
}

TEST(StartupMigrationStatus, JsonFormHasAllFourteenKeysInOrderWithNulls) {
  StartupMigrationStatus status;
  status.legacy_markdown_count = 0;
  const auto text = dump_compact(status_to_ordered_json(status));
  // Compared as text, not as parsed JSON, because the order of the keys and the explicit nulls are
  // part of what is checked.
  EXPECT_EQ(text,
            R"({"status":"not-needed","needsDbImport":false,"needsProjectUpgrade":false,)"
            R"("shouldShowModal":false,"legacyDbPath":null,"legacyWorkspacePath":null,)"
            R"("workspacePath":null,"currentStep":null,"message":null,"error":null,"progress":0.0,)"
            R"("legacyMarkdownCount":0,"importedCounts":null,"projectUpgradeCounts":null})");
  EXPECT_EQ(status_to_json(status).size(), 14u);

  // An empty store still yields every count as 0 instead of leaving keys out.
  EXPECT_EQ(dump_compact(counts_payload(store::AppStore{})),
            R"({"archiveProfiles":0,"archiveSamples":0,"chatMessages":0,"chatSessions":0,)"
            R"("checkpoints":0,"memories":0,"spaces":0,"toolResults":0,"transcriptRecords":0,)"
            R"("wanderHistory":0})");
}

TEST(StartupMigrationStatus, MessagesFollowTheCountsTheyAreGiven) {
  // Deliberately empty: the presence of import counts selects the wording about the database,
  // whatever they contain.
  const Json imported = Json::object();
  struct Case {
    std::optional<Json> imported;
    std::optional<Json> upgrade;
    std::string expected;
  };
  // The upgrade wording appears once a count is above 0, or, as in the second case, when files
  // were skipped though none was upgraded. A missing count reads as 0, so `{"upgraded": 3}` gives
  // 3 upgraded and 0 skipped.
  const std::vector<Case> cases = {
      {std::nullopt, Json{{"upgraded", 0}, {"skipped", 0}}, "启动迁移已完成。"},
      {imported, Json{{"upgraded", 0}, {"skipped", 2}},
       "旧版数据库导入完成，旧稿件工程升级也已完成。已升级 0 个 Markdown 稿件，跳过 2 "
       "个已有同名工程的文件。"},
      {std::nullopt, Json{{"upgraded", 3}},
       "旧稿件工程升级完成。已升级 3 个 Markdown 稿件，跳过 0 个已有同名工程的文件。"},
      {imported, std::nullopt, "旧版数据库已经导入完成。文件目录仍然保留在原来的位置。"},
      // Counts of the wrong kind count as 0.
      {std::nullopt, Json{{"upgraded", -1}, {"skipped", 1.5}}, "启动迁移已完成。"},
      {std::nullopt, Json{{"upgraded", "3"}}, "启动迁移已完成。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_completed_message(c.imported, c.upgrade), c.expected);
  }

  // The arguments are whether a database import is needed and how many manuscripts wait. Both, one
  // or neither select four different texts, the last being the general one.
  EXPECT_EQ(startup_failed_message(true, 2), "上次启动迁移没有完成，可以重新开始数据库导入和稿件工程升级。");
  EXPECT_EQ(startup_failed_message(true, 0), "上次数据库导入没有完成，可以重新开始。");
  EXPECT_EQ(startup_failed_message(false, 1), "上次稿件工程升级没有完成，可以重新开始。");
  EXPECT_EQ(startup_failed_message(false, 0), "上次启动迁移没有完成，可以重新开始。");
}

TEST(StartupMigrationStatus, UpdatesChangeTheHeldStatusAndAreAnnounced) {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state(home.root() / "vantor-state.json", store::AppStore{});

  // The flag selects the progress of the project-files step: true gives the 0.78 seen below, false
  // the 0.62 found in the third payload.
  ASSERT_TRUE(set_status(events, state, updates::ProjectFiles{true}));
  auto after_upgrade = set_status(events, state, updates::UpgradeResult{Json{{"upgraded", 1}}});
  ASSERT_TRUE(after_upgrade);
  // The upgrade result keeps the step, message and progress of the project-files step.
  EXPECT_EQ(after_upgrade->current_step, "升级工程文件");
  EXPECT_EQ(after_upgrade->progress, 0.78);
  EXPECT_EQ(after_upgrade->legacy_markdown_count, 0u);
  EXPECT_EQ(after_upgrade->status, "not-needed");  // only the completion changes it

  // Takes the progress from 0.78 back to 0.62, so an update sets its own value and is not held to
  // a rising sequence.
  ASSERT_TRUE(set_status(events, state, updates::ProjectFiles{false}));
  auto done = set_status(events, state, updates::Completion{"启动迁移已完成。", std::nullopt,
                                                            Json{{"upgraded", 1}}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, "completed");
  EXPECT_TRUE(done->should_show_modal);
  EXPECT_EQ(done->progress, 1.0);
  EXPECT_FALSE(done->imported_counts);

  // Each of the four successful updates announces one event, in call order, so index 2 is the
  // second project-files update and index 3 the completion.
  const auto payloads = events.payloads_of(kStatusEvent);
  ASSERT_EQ(payloads.size(), 4u);
  EXPECT_EQ(payloads[2]["progress"], 0.62);
  EXPECT_EQ(payloads[3]["currentStep"], "迁移完成");
  // A reader asking for the status gets the same JSON that listeners were last sent.
  EXPECT_EQ(*startup_migration_status_value(state), payloads[3]);

  // A damaged lock changes nothing and announces nothing.
  EXPECT_THROW((void)migration::status_slot(state).with(
                   [](StartupMigrationStatus&) -> int { throw std::runtime_error("x"); }, "x"),
               std::runtime_error);
  // After the exception inside the guarded callback, both updating and reading return the lock
  // error as a result value instead of throwing. The event count stays at 4.
  EXPECT_EQ(set_status(events, state, updates::Saving{}).error().message(), kStatusLockPoisoned);
  EXPECT_EQ(startup_migration_status_value(state).error().message(), kStatusLockPoisoned);
  EXPECT_EQ(events.payloads_of(kStatusEvent).size(), 4u);
}

TEST(StartupMigrationReceipt, FileFormPathAndLenientReading) {
  // A bare file name has no parent folder, so the receipt path is built from `.`.
  EXPECT_EQ(startup_migration_receipt_path("vantor-state.json"),
            fs::path(".") / "migrations" / "db-import-v1.json");

  testing::TempHome home;
  const auto store_path = home.config() / "Vantor" / "vantor-state.json";
  StartupMigrationReceipt receipt;
  receipt.version = 2;
  receipt.status = "completed";
  receipt.project_upgrade_counts = Json{{"found", 1}, {"skipped", 0}, {"upgraded", 1}};
  // The test makes no folder beforehand, so saving has to create `Vantor/migrations` itself.
  ASSERT_TRUE(save_startup_migration_receipt(store_path, receipt));

  const auto path = home.config() / "Vantor" / "migrations" / "db-import-v1.json";
  const auto text = read_file(path);
  // These 16 characters cover the brace, the line break, a two-space indent and `"version": 2`,
  // which fixes both the indentation and the first key. The next checks add that unset values are
  // written as null and that no line break ends the file.
  EXPECT_EQ(text.substr(0, 16), "{\n  \"version\": 2");
  EXPECT_NE(text.find("\"legacyDbPath\": null"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(load_startup_migration_receipt(store_path), receipt);

  struct Case {
    const char* text;
    bool readable;
  };
  // Unknown keys are ignored and missing ones take defaults, but a key that is present must have
  // the right type: null is refused for `version` and `status`. A repeated key makes the text
  // unreadable too, as do cut-off JSON and a top level that is not an object.
  const std::vector<Case> cases = {
      {R"({"status":"failed","extra":[1],"version":1})", true},
      {R"({})", true},  // every key missing: the defaults
      {R"({"version":null,"status":"completed"})", false},
      {R"({"version":2,"status":null})", false},
      {R"({"version":"2"})", false},
      {R"({"version":2,"version":2})", false},
      {R"({"version":2,"legacyDbPath":5})", false},
      {R"({"version":2)", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_receipt_text(c.text).has_value(), c.readable) << c.text;
  }
  // The default version 0 matters to the probe, which does not accept a version 0 receipt as proof
  // of an import.
  EXPECT_EQ(parse_receipt_text("{}")->version, 0);
}

TEST(StartupMigrationReceipt, FingerprintFollowsSizeAndModificationTime) {
  testing::TempHome home;
  const auto db = home.root() / "legacy.db";
  EXPECT_FALSE(legacy_db_fingerprint(db));
  write_file(db, "abc");
  // The extra 900 microseconds show that the time is cut to whole milliseconds: the fingerprint
  // ends in 123, where rounding would give 124.
  const fs::file_time_type when = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1700000000123)) +
      std::chrono::microseconds(900));
  fs::last_write_time(db, when);
  EXPECT_EQ(legacy_db_fingerprint(db), db.string() + ":3:1700000000123");
  write_file(db, "abcd");
  // Writing the file again moved its modification time. Setting it back leaves the size as the
  // sole difference, 3 against 4 bytes.
  fs::last_write_time(db, when);
  EXPECT_EQ(legacy_db_fingerprint(db), db.string() + ":4:1700000000123");
}

TEST(StartupMigrationWorkspace, SettingIsSettledToAnExistingFolder) {
  testing::TempHome home;
  const auto legacy = home.home() / ".quellmarch";
  const auto preferred = home.home() / ".vantor";

  // Settings that are not a JSON object cannot hold the key, so they are replaced by a fresh
  // object with the preferred folder, which is also created.
  store::AppStore odd;
  odd.settings = Json::array({1, 2});
  ASSERT_TRUE(normalize_workspace_dir_setting(odd));
  EXPECT_EQ(odd.settings, (Json{{"workspace_dir", preferred.string()}}));
  EXPECT_TRUE(fs::is_directory(preferred));

  // The legacy folder does not exist yet at this point, so the setting moves to the preferred one
  // while unrelated keys survive. Creating the legacy folder earlier would change what this case
  // tests.
  store::AppStore vanished;
  vanished.settings = Json{{"workspace_dir", legacy.string()}, {"other", 1}};
  ASSERT_TRUE(normalize_workspace_dir_setting(vanished));
  EXPECT_EQ(vanished.settings["workspace_dir"], preferred.string());
  EXPECT_EQ(vanished.settings["other"], 1);

  store::AppStore custom;
  // The spaces around the path are trimmed before use, and the missing folder is created together
  // with its parent.
  custom.settings = Json{{"workspace_dir", "  " + (home.root() / "a" / "b").string() + " "}};
  ASSERT_TRUE(normalize_workspace_dir_setting(custom));
  EXPECT_EQ(custom.settings["workspace_dir"], (home.root() / "a" / "b").string());
  EXPECT_TRUE(fs::is_directory(home.root() / "a" / "b"));

  // A previous-generation user keeps the old folder; nothing is created for it.
  fs::create_directories(legacy / "spaces" / "default");
  // A blank setting now resolves to the legacy folder even though `.vantor` already exists from
  // the first case, so an existing legacy workspace takes precedence.
  store::AppStore old_user;
  old_user.active_space_id = "default";
  old_user.settings = Json{{"workspace_dir", ""}};
  ASSERT_TRUE(normalize_workspace_dir_setting(old_user));
  EXPECT_EQ(old_user.settings["workspace_dir"], legacy.string());
  const auto status = probe_startup_migration(old_user, home.config() / "Vantor" / "vantor-state.json");
  EXPECT_EQ(status.legacy_workspace_path, status.workspace_path);
  EXPECT_EQ(status.workspace_path, legacy.string());

  // A folder that cannot be created leaves the setting as it was.
  write_file(home.root() / "file", "x");
  store::AppStore blocked;
  // `file` is a regular file, so no folder can be made beneath it.
  blocked.settings = Json{{"workspace_dir", (home.root() / "file" / "ws").string()}};
  EXPECT_FALSE(normalize_workspace_dir_setting(blocked));
  EXPECT_EQ(blocked.settings["workspace_dir"], (home.root() / "file" / "ws").string());
}

TEST(StartupMigrationProbe, OutcomeFollowsDatabaseManuscriptsAndReceipt) {
  struct Case {
    const char* name;
    bool database;
    // Plain Markdown files in the older generation's own workspace folder (positive), or
    // in a workspace of this version (negative), which keeps manuscripts so too.
    int markdown_files;
    std::optional<std::string> receipt;  // "@FP" and "@DB" are filled in
    bool touch_db_after_receipt;
    std::string status;
    bool needs_db;
    bool needs_upgrade;
    bool modal;
  };
  // A failed receipt gives `failed` only if work remains and it carries an error text; otherwise
  // the outcome is `not-needed` or `pending`. A completed receipt counts only with an accepted
  // version and a matching fingerprint. Manuscripts in this version's workspace call for an
  // upgrade only beside a database that is not yet imported.
  const std::vector<Case> cases = {
      {"nothing at all", false, 0, R"({"status":"failed","lastError":"x","version":2})", false,
       "not-needed", false, false, false},
      {"manuscripts only", false, 2, std::nullopt, false, "pending", false, true, true},
      {"manuscripts of this version only", false, -2, std::nullopt, false, "not-needed", false, false, false},
      {"manuscripts after a failed run", false, 1,
       R"({"status":"failed","lastError":"boom","version":2})", false, "failed", false, true, true},
      {"database never imported", true, 0, std::nullopt, false, "pending", true, false, true},
      {"database imported before", true, 0,
       R"({"status":"completed","version":2,"legacyDbPath":"@DB","sourceFingerprint":"@FP","importedCounts":{"spaces":1}})",
       false, "completed", false, false, false},
      {"imported, manuscripts written since", true, -1,
       R"({"status":"completed","version":2,"legacyDbPath":"@DB","sourceFingerprint":"@FP"})", false,
       "completed", false, false, false},
      {"receipt of version 0", true, 0,
       R"({"status":"completed","version":0,"legacyDbPath":"@DB","sourceFingerprint":"@FP"})", false,
       "pending", true, false, true},
      {"database changed since", true, 0,
       R"({"status":"completed","version":2,"legacyDbPath":"@DB","sourceFingerprint":"@FP"})", true,
       "pending", true, false, true},
      {"failed without an error text", true, -1, R"({"status":"failed","version":2})", false,
       "pending", true, true, true},
      {"failed database run", true, -1, R"({"status":"failed","lastError":"boom","version":2})",
       false, "failed", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, since the probe reads the disk and leftovers would leak into the
    // next outcome.
    testing::TempHome home;
    // The sign picks the layout and the magnitude the number of files: 2 puts two files under
    // `.quellmarch/spaces/default/manuscripts`, -2 puts two under `.vantor/manuscripts`, and 0
    // uses `.vantor` with none.
    const bool legacy_base = c.markdown_files > 0;
    const auto workspace = legacy_base ? home.home() / ".quellmarch" : home.home() / ".vantor";
    const auto store_path = home.config() / "Vantor" / "vantor-state.json";
    const auto manuscripts = legacy_base ? workspace / "spaces" / "default" / "manuscripts" : workspace / "manuscripts";
    const int files = legacy_base ? c.markdown_files : -c.markdown_files;
    for (int i = 0; i < files; ++i) write_file(manuscripts / fmt::format("m{}.md", i), "# t");
    // Offered as legacy: those of the older generation's folder, and any beside its
    // database while that is not imported yet.
    const bool counted = legacy_base || (c.database && c.status != "completed");
    std::optional<fs::path> db;
    if (c.database) db = make_legacy_db(home, 3);
    if (c.receipt) {
      std::string text = *c.receipt;
      if (db) {
        replace_token(text, "@DB", db->string());
        replace_token(text, "@FP", *legacy_db_fingerprint(*db));
      }
      // Written as raw text instead of through the save function, so that receipts with missing
      // keys can be tried.
      write_file(store_path.parent_path() / "migrations" / "db-import-v1.json", text);
    }
    if (c.touch_db_after_receipt) {
      // Must come after the receipt is written: the stored fingerprint then holds the old time and
      // no longer matches, though the size is the same. Cases that set this flag need a database,
      // as `db` is dereferenced.
      fs::last_write_time(*db, fs::last_write_time(*db) + std::chrono::seconds(5));
    }

    const auto status = probe_startup_migration(store_with_workspace(workspace), store_path);
    EXPECT_EQ(status.status, c.status);
    EXPECT_EQ(status.needs_db_import, c.needs_db);
    EXPECT_EQ(status.needs_project_upgrade, c.needs_upgrade);
    EXPECT_EQ(status.should_show_modal, c.modal);
    // The database path is reported whenever the file is found, even if it was imported before.
    EXPECT_EQ(status.legacy_db_path.has_value(), c.database);
    EXPECT_EQ(status.workspace_path, workspace.string());
    EXPECT_EQ(status.legacy_workspace_path.has_value(), legacy_base);
    EXPECT_EQ(status.legacy_markdown_count, static_cast<std::uint64_t>(counted ? files : 0));
    EXPECT_EQ(status.progress, c.status == "completed" ? 1.0 : 0.0);
    EXPECT_EQ(status.message.has_value(), c.status != "not-needed");
    // The receipts of the failed cases hold `boom`, and that text must reach the status there and
    // in no other outcome.
    EXPECT_EQ(status.error == std::optional<std::string>("boom"), c.status == "failed");
  }
}

TEST(StartupMigrationProbe, TextsOfThePendingAndCompletedOutcomes) {
  testing::TempHome home;
  // The older generation's own workspace folder.
  const auto base = home.home() / ".quellmarch";
  const auto workspace = base / "spaces" / "default";
  const auto store_path = home.config() / "Vantor" / "vantor-state.json";
  // One store serves every probe below. Only the files change between calls: manuscripts first,
  // then a database beside them, then the database alone, then a receipt for it.
  const auto store = store_with_workspace(base);
  write_file(workspace / "manuscripts" / "a.md", "");
  write_file(workspace / "manuscripts" / "b.md", "");
  EXPECT_EQ(probe_startup_migration(store, store_path).message,
            "检测到 2 个旧版 Markdown 稿件，需要自动升级成稿件文件夹。");

  const auto db = make_legacy_db(home, 1);
  EXPECT_EQ(probe_startup_migration(store, store_path).message,
            "检测到旧版数据库，同时发现 2 个旧版 Markdown 稿件。需要把数据库导入到新版状态，并把这些 "
            "`.md` 自动升级成稿件文件夹。");

  fs::remove(workspace / "manuscripts" / "a.md");
  fs::remove(workspace / "manuscripts" / "b.md");
  EXPECT_EQ(probe_startup_migration(store, store_path).message,
            "检测到旧版数据库，需要导入到新版数据格式。文件目录会继续直接使用旧版位置。");

  // The fingerprint is taken from the database as it stands, so the file must not change between
  // here and the probe, or the outcome would return to `pending`.
  StartupMigrationReceipt receipt{2, "completed", db.string(), legacy_db_fingerprint(db),
                                  "1", "2", Json{{"spaces", 4}}, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_startup_migration_receipt(store_path, receipt));
  const auto completed = probe_startup_migration(store, store_path);
  EXPECT_EQ(completed.message, "旧版数据库已经导入过，新版将直接使用当前数据。");
  // The counts come from the receipt, not from the database, which holds a single row.
  EXPECT_EQ(completed.imported_counts, (Json{{"spaces", 4}}));
}

TEST(LegacyMarkdownManuscripts, ListsPlainMarkdownOutsidePackages) {
  testing::TempHome home;
  const auto root = home.root() / "manuscripts";
  // A missing folder is a successful, empty result and not an error.
  EXPECT_TRUE(list_legacy_markdown_manuscripts(root)->empty());  // missing folder

  // The extension is matched without regard to case, so `.MD` and `.Md` count as well.
  write_file(root / "b.MD", "");
  write_file(root / "Notes.Md", "");
  write_file(root / "a" / "inner.md", "");
  write_file(root / "a.md", "");
  // A regular file named `manifest.json` marks the folder as a package, so the `content.md` beside
  // it is left out.
  write_file(root / "pkg" / "manifest.json", "{}");
  write_file(root / "pkg" / "content.md", "");
  write_file(root / "odd" / "manifest.json" / "x", "");  // a folder named manifest.json
  write_file(root / "odd" / "c.md", "");
  // Near misses: longer extensions, a name without a dot, and `.md`, which the filesystem library
  // treats as a name with no extension.
  write_file(root / "x.markdown", "");
  write_file(root / "x.mdx", "");
  write_file(root / "md", "");
  write_file(root / ".md", "");
  // The link points to a file that is listed, yet does not appear itself, so no manuscript is
  // found twice.
  fs::create_symlink(root / "a.md", root / "link.md");

  auto found = list_legacy_markdown_manuscripts(root);
  ASSERT_TRUE(found);
  std::vector<std::string> relative;
  for (const auto& item : *found) relative.push_back(item.relative_path);
  // The order is that of paths compared part by part: `a/inner.md` precedes `a.md` because its
  // first part `a` is a prefix of `a.md`. Comparing plain strings would reverse them, since `.`
  // sorts before `/`. Capitals come before small letters, which puts `Notes.Md` first.
  EXPECT_EQ(relative, (std::vector<std::string>{"Notes.Md", "a/inner.md", "a.md", "b.MD", "odd/c.md"}));
  EXPECT_EQ(found->front().path, root / "Notes.Md");
}

}  // namespace
}  // namespace vantor::migration
