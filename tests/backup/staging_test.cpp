/*
 * Builds a throwaway home and workspace, stages them with `stage_places`, and compares the staged
 * tree and its manifest with what was written. The first test puts the same live files through
 * both key modes; the second isolates how media items are counted. The schedule test touches no
 * files: it feeds fixed clock readings to `next_scheduled_run` while the process time zone is set
 * to UTC.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include "backup/backup_world.h"
#include "backup/settings.h"
#include "backup/staging.h"

namespace vantor::backup {
namespace {

namespace fs = std::filesystem;
using testing::backup::read_file;
using testing::backup::write_file;

TEST(BackupStaging, StagesWhatTheCreatorMadeAndLeavesOutWhatIsRebuiltAndTheKeys) {
  testing::TempHome temp;
  const fs::path home = temp.root() / "store";
  const fs::path workspace = temp.root() / "workspace";
  // The key sits behind a second layer of JSON here: `ai_sources_json` is a string holding an
  // array, so a filter that only looks at the outer object's fields would miss it.
  write_file(home / "vantor-state.json",
             R"({"settings":{"ai_sources_json":"[{\"id\":\"a\",\"apiKey\":\"sk-store-456\",\"name\":\"kept\"}]"}})");
  write_file(home / "credentials.json", R"({"backup.repositoryPassword":"hunter2"})");
  write_file(home / "model-config.json", R"({"sources":[{"id":"a","apiKey":"sk-live-123","name":"kept"}]})");
  // The third record has no closing newline, as if the snapshot caught a writer in the middle of
  // an append. The staged copy must end after the second one.
  write_file(home / "sessions" / "s1.jsonl", "{\"line\":1}\n{\"line\":2}\n{\"half");
  write_file(home / "backup" / "state.json", "{}");
  write_file(home / "vantor-state.json.tmp.99.1", "half written");
  write_file(home / "diagnostic-reports" / "runtime-state.json", R"({"uncleanShutdown":true})");
  write_file(workspace / "manuscripts" / "第一章.md", "正文\n");
  write_file(workspace / "manuscripts" / "短片" / "manifest.json", "{}");
  write_file(workspace / "manuscripts" / "旧稿" / "a.md", "a\n");
  write_file(workspace / "media" / "thumbnails" / "x.jpg", "thumb");
  write_file(workspace / "media" / "clip.mp4", "video");
  write_file(workspace / "knowledge" / "knowledge_catalog.sqlite", "derived");
  write_file(workspace / "memory" / "index.sqlite", "derived");
  write_file(workspace / "knowledge" / "灵感" / "n.md", "note");
  // A rebuild's scratch database, removed by the rebuild at any moment.
  {
    // SQLite creates the database file but not its parent folder.
    fs::create_directories(home / "index");
    SQLite::Database scratch((home / "index" / "knowledge_catalog.build-99-0.scratch").string(),
                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    scratch.exec("CREATE TABLE blocks(v TEXT)");
  }
  // A database whose last rows are still only in its write-ahead log.
  {
    SQLite::Database db((workspace / "brand.sqlite").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // With automatic checkpoints off, the table and its rows stay in the log, so a bare copy of
    // `brand.sqlite` would lack them.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v TEXT);");
    db.exec("INSERT INTO t VALUES ('one'), ('two')");
    // SQLite checkpoints and removes the log when the last connection closes, so the connections
    // stay open until both staging runs are over.
    SQLite::Database holder((workspace / "brand.sqlite").string(), SQLite::OPEN_READWRITE);
    EXPECT_TRUE(fs::exists(workspace / "brand.sqlite-wal"));
    const Json counts = {{"counts", {{"chats", 4}}}, {"items", {{"chats", Json::array({{{"id", "c1"}}})}}}};

    // Each mode stages into a folder of its own, so files left by the run without keys cannot
    // satisfy the checks of the run with them.
    for (bool secrets : {false, true}) {
      const fs::path staged = temp.root() / (secrets ? "with-keys" : "without-keys");
      auto made = stage_places({home, workspace}, counts, staged, {secrets, std::nullopt});
      // Fatal on failure, because the checks below dereference `made`.
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(fs::exists(staged / "home" / "credentials.json"), secrets);
      // Without secrets only the key goes: the file and the source's other fields are still
      // staged, which the "kept" check proves.
      EXPECT_EQ(read_file(staged / "home" / "model-config.json").contains("sk-live-123"), secrets);
      EXPECT_TRUE(read_file(staged / "home" / "model-config.json").contains("kept"));
      // The store keeps the model sources' keys in its settings too.
      EXPECT_EQ(read_file(staged / "home" / "vantor-state.json").contains("sk-store-456"), secrets);
      EXPECT_TRUE(read_file(staged / "home" / "vantor-state.json").contains("kept"));
      EXPECT_EQ(made->manifest["includesSecrets"], secrets);

      EXPECT_FALSE(fs::exists(staged / "workspace" / "brand.sqlite-wal")) << "the copy is whole in its own file";
      SQLite::Database copy((staged / "workspace" / "brand.sqlite").string(), SQLite::OPEN_READONLY);
      EXPECT_EQ(copy.execAndGet("SELECT count(*) FROM t").getInt(), 2) << "rows in the log are staged";
      EXPECT_EQ(read_file(staged / "home" / "sessions" / "s1.jsonl"), "{\"line\":1}\n{\"line\":2}\n")
          << "a line being appended is no record yet";
      for (const char* left_out : {"home/backup", "home/vantor-state.json.tmp.99.1", "home/diagnostic-reports",
                                   "home/index/knowledge_catalog.build-99-0.scratch",
                                   "workspace/media/thumbnails",
                                   "workspace/knowledge/knowledge_catalog.sqlite", "workspace/memory/index.sqlite"}) {
        EXPECT_FALSE(fs::exists(staged / left_out)) << left_out;
      }
      EXPECT_EQ(read_file(staged / "workspace" / "media" / "clip.mp4"), "video");

      // Read back from disk, since a restore has only the staged file and not the returned object.
      const Json manifest = Json::parse(read_file(staged / "manifest.json"));
      EXPECT_EQ(manifest["format"], 1);
      // Four chats beside a single listed one shows that the caller's count is passed through, not
      // recomputed from the items.
      EXPECT_EQ(manifest["counts"]["chats"], 4);
      // Three manuscripts: the loose chapter, the folder with a `manifest.json` counted as one
      // item, and the file inside a plain folder, which counts by itself.
      EXPECT_EQ(manifest["counts"]["manuscripts"], 3);
      // Only `clip.mp4` counts; the thumbnail beside it is neither staged nor counted.
      EXPECT_EQ(manifest["counts"]["mediaItems"], 1);
      EXPECT_EQ(manifest["items"]["chats"][0]["id"], "c1");
      // Ids are relative to the manuscripts folder while paths start at the staged root, and names
      // drop `.md`. Array comparison is ordered, so the sequence of ids is checked too.
      EXPECT_EQ(manifest["items"]["manuscripts"],
                Json::parse(R"([{"id":"旧稿/a.md","name":"a","path":"workspace/manuscripts/旧稿/a.md"},
                                {"id":"短片","name":"短片","path":"workspace/manuscripts/短片"},
                                {"id":"第一章.md","name":"第一章","path":"workspace/manuscripts/第一章.md"}])"));
      EXPECT_EQ(manifest["items"]["notesFolders"][0]["path"], "workspace/knowledge/灵感");
      // The absolute source folder is recorded, unlike the item paths, which are relative to the
      // staged root.
      EXPECT_EQ(manifest["places"]["home"], home.string());
    }
  }
  // The live files are as they were.
  EXPECT_EQ(read_file(home / "sessions" / "s1.jsonl"), "{\"line\":1}\n{\"line\":2}\n{\"half");
  // The run without secrets removed the key from its copy only.
  EXPECT_TRUE(read_file(home / "model-config.json").contains("sk-live-123"));
}

// The snapshot's count is the media library's: the catalogue's records, never the
// catalogue's own file; a media folder without a catalogue counts its files.
TEST(BackupStaging, CountsTheMediaItemsTheLibraryLists) {
  testing::TempHome temp;
  const fs::path home = temp.root() / "store";
  const fs::path workspace = temp.root() / "workspace";
  write_file(home / "vantor-state.json", "{}");
  write_file(workspace / "media" / "imports" / "a.png", "a");
  write_file(workspace / "media" / "imports" / "b.png", "b");
  write_file(workspace / "media" / "catalog.json",
             R"({"version":1,"assets":[{"id":"a","title":"封面图","mimeType":"image/png","relativePath":"imports/a.png"},
                                      {"id":"b","title":"海报","mimeType":"image/png","relativePath":"imports/b.png"}]})");
  write_file(workspace / "spaces" / "二号" / "media" / "clip.mp4", "video");
  auto made = stage_places({home, workspace}, Json{{"counts", Json::object()}, {"items", Json::object()}},
                           temp.root() / "staged", {false, std::nullopt});
  ASSERT_TRUE(made) << made.error();
  // Two catalogue records plus the one clip in the space without a catalogue. Counting files in
  // both folders would give four, as `catalog.json` would be included.
  EXPECT_EQ(made->manifest["counts"]["mediaItems"], 3);
}

TEST(BackupSchedule, TheNextRunIsAtTheChosenHourAndAMissedOneIsDueAtOnce) {
  const char* zone = std::getenv("TZ");
  // Copied into a string because the pointer from `getenv` may not survive `setenv`. An empty
  // optional means the variable was unset, which is restored differently from an empty value.
  const std::optional<std::string> saved_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  constexpr std::int64_t kHour = 3600 * 1000;
  const std::int64_t midnight = 1'798'934'400'000;  // 2027-01-03T00:00:00Z
  BackupSettings settings;
  settings.target = BackupTarget{"folder", "/backups"};
  settings.schedule_enabled = true;
  settings.hour = 3;
  struct Case {
    std::string interval;
    std::int64_t now;
    std::optional<std::int64_t> last;
    std::optional<std::int64_t> next;
  };
  // With the hour at 3, a first run asked for at 01:00 is due at 03:00 the same day, and at 04:00
  // it waits until 27 hours after midnight. If the last run was 30 hours before midnight, the
  // 03:00 slot was missed and the answer is the current time. Weekly, a run at 03:00 puts the next
  // one seven days later at the same hour.
  for (const Case& test : {Case{"daily", midnight + kHour, std::nullopt, midnight + 3 * kHour},
                           Case{"daily", midnight + 4 * kHour, std::nullopt, midnight + 27 * kHour},
                           Case{"daily", midnight + 4 * kHour, midnight + 3 * kHour, midnight + 27 * kHour},
                           Case{"daily", midnight + 4 * kHour, midnight - 30 * kHour, midnight + 4 * kHour},
                           Case{"weekly", midnight + 4 * kHour, midnight + 3 * kHour, midnight + (7 * 24 + 3) * kHour}}) {
    settings.interval = test.interval;
    // Not fatal, so a failing case still reaches the code that restores the time zone.
    EXPECT_EQ(next_scheduled_run(settings, test.now, test.last), test.next) << test.interval << " at " << test.now;
  }
  // The target, hour and interval remain set, so the switch alone must suppress the run.
  settings.schedule_enabled = false;
  EXPECT_EQ(next_scheduled_run(settings, midnight, std::nullopt), std::nullopt);
  if (saved_zone) {
    ::setenv("TZ", saved_zone->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace vantor::backup
