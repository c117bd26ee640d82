/*
 * Checks how sessions are kept on disk: the index.json list, one artifact file per session with a
 * journal beside it, live and archived session files, and the disk budget of the sessions folder.
 * The tests that touch the disk start from a TempHome of their own and derive their paths from one
 * store path, so no test relies on what another wrote. Within a test the steps build on each
 * other: later checks read the files and index that earlier writes left. Merging and index
 * derivation are tested on in-memory stores alone.
 */
#include <gtest/gtest.h>

#include "persistence/record_journal.h"
#include "persistence/session_artifacts.h"
#include "persistence/session_files.h"
#include "persistence/session_index.h"
#include "persistence/store_paths.h"
#include "persistence_test_support.h"
#include "record_io/codec.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using test::make_checkpoint;
using test::make_context;
using test::make_message;
using test::make_session;
using test::read_file;
using test::write_file;

// Sets only what the tests compare or sort by; message_count, starred, working_directory and the
// rest keep the defaults of SessionIndexEntry.
SessionIndexEntry index_entry(std::string id, std::string updated_at, bool archived = false) {
  SessionIndexEntry entry;
  entry.id = std::move(id);
  entry.title = "t";
  entry.created_at = "1";
  entry.updated_at = std::move(updated_at);
  entry.archived = archived;
  return entry;
}

TEST(SessionIndex, RoundTripsAndRejectsABadEntryWhole) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  ASSERT_TRUE(write_session_index(store_path, {}));
  EXPECT_EQ(read_file(*sessions_dir(store_path) / "index.json"), "[]");
  EXPECT_TRUE(load_session_index(store_path)->empty());

  auto entry = index_entry("s1", "2");
  ASSERT_TRUE(write_session_index(store_path, {entry}));
  const std::string text = read_file(*sessions_dir(store_path) / "index.json");
  // Fields without a value are written as explicit nulls, not left out, and must still load back
  // to an equal entry.
  EXPECT_NE(text.find(R"("metadata": null)"), std::string::npos);
  EXPECT_NE(text.find(R"("workingDirectory": null)"), std::string::npos);
  EXPECT_EQ(load_session_index(store_path)->front(), entry);

  // The first text lacks updatedAt and the second gives starred as null. Either one fails the
  // whole load instead of yielding a list without the bad entry.
  for (std::string_view bad : {R"([{"id":"a","title":"t","createdAt":"1"}])",
                               R"([{"id":"a","title":"t","createdAt":"1","updatedAt":"2","starred":null}])"}) {
    write_file(*sessions_dir(store_path) / "index.json", bad);
    EXPECT_FALSE(load_session_index(store_path)) << bad;
  }
}

TEST(SessionIndex, DerivesEntriesFromTheSavedSessions) {
  auto plain = make_session("s1");
  plain.archived = true;
  plain.starred = true;
  auto with_dir = make_session("s2");
  with_dir.metadata = Json{{"workingDirectory", "  /work/dir  "}};
  auto blank_dir = make_session("s3");
  blank_dir.metadata = Json{{"workingDirectory", "  "}};
  PersistedSessionArtifacts group;
  group.session_id = "s1";
  group.chat_messages = {make_message("m1", "s1"), make_message("m2", "s1")};
  auto old_s3 = index_entry("s3", "1");
  old_s3.message_count = 9;
  auto archived_gone = index_entry("gone", "1", true);
  auto dropped = index_entry("dropped", "1");

  // Message counts come from the group if there is one, else from the old entry, else they are 0:
  // s1 gets 2 from its group, s2 gets 0, s3 keeps 9. Of the old entries without a saved session,
  // the archived one is carried over after the sessions and the unarchived one is dropped, so 3 +
  // 1 = 4 entries.
  auto entries = derive_session_index_entries({plain, with_dir, blank_dir}, {group},
                                              {old_s3, archived_gone, dropped});
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].message_count, 2);
  // The session record of s1 says archived, but it has no old index entry, and the record's flag
  // alone does not mark the new one. The starred flag does come from the record.
  EXPECT_FALSE(entries[0].archived);
  EXPECT_TRUE(entries[0].starred);
  // The directory is trimmed, and one that is blank after trimming counts as no directory at all.
  EXPECT_EQ(entries[1].working_directory, "/work/dir");
  EXPECT_EQ(entries[1].message_count, 0);
  EXPECT_FALSE(entries[2].working_directory);
  EXPECT_EQ(entries[2].message_count, 9);
  EXPECT_EQ(entries[3], archived_gone);
}

TEST(SessionArtifacts, GroupsDedupesWritesAndReadsAllOrNothing) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  store::AppStore store;
  store.chat_messages = {make_message("m1", "B"), make_message("m2", "A"), make_message("m3", "B"),
                         make_message("m3", "B")};
  store.session_checkpoints = {make_checkpoint("c1", "C")};
  // Taking the artifacts empties the store's lists. Groups come out ordered by session id, not by
  // first appearance: B is first in the store, yet A is groups[0]. C gets a group from its
  // checkpoint alone.
  auto groups = take_session_artifacts_from_store(store);
  EXPECT_TRUE(store.chat_messages.empty() && store.session_checkpoints.empty());
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].session_id, "A");
  // Grouping keeps the repeated m3; only the separate dedupe step brings B from 3 messages down to
  // 2.
  EXPECT_EQ(groups[1].chat_messages.size(), 3u);
  dedupe_session_artifacts(groups[1]);
  EXPECT_EQ(groups[1].chat_messages.size(), 2u);
  EXPECT_TRUE(groups[2].chat_messages.empty());

  const fs::path folder = *session_artifact_dir(store_path);
  // A write also clears out .json files that belong to none of the groups. The extension is
  // matched by case, so UPPER.JSON stays, as does a file of another type.
  write_file(folder / "stale.json", "{}");
  write_file(folder / "UPPER.JSON", "{}");
  write_file(folder / "notes.txt", "x");
  ASSERT_TRUE(write_session_artifacts_to_disk(store_path, groups));
  EXPECT_FALSE(fs::exists(folder / "stale.json"));
  EXPECT_TRUE(fs::exists(folder / "UPPER.JSON") && fs::exists(folder / "notes.txt"));

  store::AppStore loaded;
  auto applied = load_session_artifacts_from_disk(store_path, loaded);
  ASSERT_TRUE(applied) << applied.error();
  // The result names each session that was read, including C, which has no messages. The 3
  // messages are m2 of A plus m1 and m3 of B.
  EXPECT_EQ(*applied, (std::set<std::string>{"A", "B", "C"}));
  EXPECT_EQ(loaded.chat_messages.size(), 3u);

  // The message has nothing but an id, so this file cannot be read. The good files of A, B and C
  // lie beside it, yet none of their messages may reach the store.
  write_file(folder / "broken.json", R"({"sessionId":"D","chatMessages":[{"id":"x"}]})");
  store::AppStore untouched;
  EXPECT_FALSE(load_session_artifacts_from_disk(store_path, untouched));
  EXPECT_TRUE(untouched.chat_messages.empty());

  // Writing no groups still sweeps the folder, and a file that could not be loaded goes too.
  ASSERT_TRUE(write_session_artifacts_to_disk(store_path, {}));
  EXPECT_FALSE(fs::exists(folder / "broken.json"));
}

// A file's journal adds its whole lines in order, only while it names the file's text;
// a line a crash cut short, or one that cannot be read, ends what it adds.
TEST(SessionArtifacts, AJournalAddsItsLinesOnlyToTheTextItNames) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  PersistedSessionArtifacts file;
  file.session_id = "A";
  file.updated_at = "1";
  file.chat_messages = {make_message("m1", "A")};
  const std::string file_text = record_io::to_text(file, 2);
  PersistedSessionArtifacts grown = file;
  grown.updated_at = "2";
  grown.chat_messages.push_back(make_message("m2", "A"));
  grown.session_checkpoints.push_back(make_checkpoint("c1", "A"));
  // The counts tell how many records of each list are already covered, and the line carries those
  // after them. Here 1 message and 0 checkpoints are covered, so it adds m2 and c1; the second
  // line starts from 2 and 1 and adds only m3.
  const std::string first = artifact_journal_line(grown, {1, 0, 0, 0});
  grown.updated_at = "3";
  grown.chat_messages.push_back(make_message("m3", "A"));
  const std::string second = artifact_journal_line(grown, {2, 0, 1, 0});
  const std::string header = record_journal_header(file_text) + "\n";
  PersistedSessionArtifacts other = grown;
  other.session_id = "B";
  const std::string other_session_line = artifact_journal_line(other, {1, 0, 0, 0});

  struct Case {
    std::string name;
    std::string journal;
    std::vector<std::string> messages;
    std::size_t checkpoints;
  };
  // The cut line lacks just its last character and still adds nothing. After the unreadable line,
  // second is whole but is ignored, so m3 is missing there. One extra space in the named text is
  // enough to set the whole journal aside.
  const Case cases[] = {
      {"both lines", header + first + second, {"m1", "m2", "m3"}, 1},
      {"the last line cut short", header + first + second.substr(0, second.size() - 1), {"m1", "m2"}, 1},
      {"an unreadable line", header + first + "{\"sessionId\":\"A\",\"chat\n" + second, {"m1", "m2"}, 1},
      {"another text named", record_journal_header(file_text + " ") + "\n" + first, {"m1"}, 0},
      {"another session's line", header + other_session_line, {"m1"}, 0},
  };
  const fs::path folder = *session_artifact_dir(store_path);
  const fs::path path = folder / session_artifact_file_name("A");
  // Both files are written anew for each case, so nothing carries over. The load itself must
  // succeed every time: a bad journal shortens what is added but does not fail the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, file_text);
    write_file(session_artifact_journal_path(path), c.journal);
    store::AppStore loaded;
    ASSERT_TRUE(load_session_artifacts_from_disk(store_path, loaded));
    std::vector<std::string> ids;
    for (const auto& message : loaded.chat_messages) ids.push_back(message.id);
    EXPECT_EQ(ids, c.messages);
    EXPECT_EQ(loaded.session_checkpoints.size(), c.checkpoints);
  }
  // A whole write leaves no journal beside the file.
  ASSERT_TRUE(write_session_artifacts_to_disk(store_path, {file}));
  EXPECT_FALSE(fs::exists(session_artifact_journal_path(path)));
}

// The files are rewritten in place: a shorter record must not keep the old tail, and a
// folder removed between saves comes back.
TEST(SessionArtifacts, RewriteInPlaceLeavesExactlyTheNewText) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  PersistedSessionArtifacts group;
  group.session_id = "A";
  group.updated_at = "1700000000000";
  group.chat_messages = {make_message("m1", "A"), make_message("m2", "A")};
  ASSERT_TRUE(write_session_artifacts_to_disk(store_path, {group}));
  const fs::path file = *session_artifact_dir(store_path) / "A.json";

  group.chat_messages.pop_back();
  ASSERT_TRUE(write_session_artifacts_to_disk(store_path, {group}));
  // Comparing the full text catches leftover bytes of the longer record, which had two messages.
  EXPECT_EQ(read_file(file), dump_pretty(record_io::to_ordered(group)));

  fs::remove_all(file.parent_path());
  ASSERT_TRUE(write_session_artifacts_to_disk(store_path, {group}));
  EXPECT_EQ(read_file(file), dump_pretty(record_io::to_ordered(group)));
}

TEST(SessionFileMerge, AddsOnlyWhatTheStoreLacks) {
  store::AppStore store;
  store.chat_messages = {make_message("m1", "s1")};
  store.chat_messages.front().content = "store copy";
  // The batch repeats m1 from the store and holds the same context twice, so both kinds of
  // duplicate are covered.
  std::vector<SessionFileEntry> entries = {make_session("s1"), make_message("m1", "s1"),
                                           make_message("m2", "s1"), make_context("s1"),
                                           make_context("s1"), make_checkpoint("c1", "s1")};
  // A session counts as loaded once the store has a message of it, even without its session
  // record. The record alone, as in record_only below, is not enough.
  EXPECT_TRUE(is_session_file_loaded(store, "s1"));
  EXPECT_FALSE(is_session_file_loaded(store, "s2"));
  // Applying the same entries a second time must change nothing, and the store's own m1 wins over
  // the one from the file.
  apply_session_file_entries_to_store(store, entries);
  apply_session_file_entries_to_store(store, entries);
  EXPECT_EQ(store.chat_sessions.size(), 1u);
  ASSERT_EQ(store.chat_messages.size(), 2u);
  EXPECT_EQ(store.chat_messages.front().content, "store copy");
  EXPECT_EQ(store.session_context_records.size(), 1u);
  EXPECT_EQ(store.session_checkpoints.size(), 1u);

  store::AppStore record_only;
  record_only.chat_sessions = {make_session("s1")};
  EXPECT_FALSE(is_session_file_loaded(record_only, "s1"));
}

TEST(SessionFileLifecycle, ArchivesUnarchivesAndDeletes) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  ASSERT_TRUE(write_session_index(store_path, {index_entry("s1", "1"), index_entry("s2", "1")}));
  ASSERT_TRUE(write_session_file_entries(store_path, "s1", {make_session("s1")}));

  // Archiving moves the file and marks the index entry with a time; unarchiving below undoes both.
  ASSERT_TRUE(archive_session(store_path, "s1"));
  EXPECT_FALSE(fs::exists(*session_file_path(store_path, "s1")));
  EXPECT_TRUE(fs::exists(*archived_session_path(store_path, "s1")));
  auto index = *load_session_index(store_path);
  EXPECT_TRUE(index[0].archived);
  EXPECT_TRUE(index[0].archived_at.has_value());

  ASSERT_TRUE(archive_session(store_path, "s2"));  // no live file: only the mark
  EXPECT_TRUE((*load_session_index(store_path))[1].archived);

  ASSERT_TRUE(unarchive_session(store_path, "s1"));
  EXPECT_TRUE(fs::exists(*session_file_path(store_path, "s1")));
  index = *load_session_index(store_path);
  EXPECT_FALSE(index[0].archived);
  EXPECT_FALSE(index[0].archived_at);

  ASSERT_TRUE(delete_session_file(store_path, "s1"));
  // Deleting an id that has no file and no entry is a success, not an error.
  ASSERT_TRUE(delete_session_file(store_path, "never-there"));
  EXPECT_FALSE(fs::exists(*session_file_path(store_path, "s1")));
  index = *load_session_index(store_path);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].id, "s2");

  // Without an index, archiving still succeeds but adds no entry for s2.
  fs::remove(*sessions_dir(store_path) / "index.json");
  ASSERT_TRUE(archive_session(store_path, "s2"));
  EXPECT_TRUE(load_session_index(store_path)->empty());
}

TEST(SessionDiskRetention, RemovesTheOldestUnarchivedFilesUntilBelowTheBudget) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  const fs::path folder = *sessions_dir(store_path);
  constexpr std::uintmax_t MiB = 1024 * 1024;
  auto sized = [&](std::string_view id, std::uintmax_t bytes) {
    const fs::path path = *session_file_path(store_path, id);
    write_file(path, "");
    fs::resize_file(path, bytes);  // sparse: no real disk use
  };
  // By updated_at the order is arch, old, mid, new. The entry arch is the oldest of all but is
  // archived, so old is the first to go.
  ASSERT_TRUE(write_session_index(store_path, {index_entry("new", "3"), index_entry("old", "1"),
                                               index_entry("mid", "2"), index_entry("arch", "0", true)}));
  // The live files come to 560 MiB, and to 260 MiB once old is gone. The budget has to lie between
  // the two for these checks to hold, so changing it means changing these sizes.
  sized("old", 300 * MiB);
  sized("mid", 250 * MiB);
  sized("new", 10 * MiB);
  // Archived files lie outside the sessions folder: neither counted nor removed.
  const fs::path archived = *archived_session_path(store_path, "arch");
  write_file(archived, "");
  // If this file were counted, the total would stay over the budget after old is removed, and mid
  // would go as well.
  fs::resize_file(archived, 600 * MiB);
  enforce_disk_retention(store_path);
  EXPECT_FALSE(fs::exists(*session_file_path(store_path, "old")));
  EXPECT_TRUE(fs::exists(*session_file_path(store_path, "mid")));
  EXPECT_TRUE(fs::exists(archived));
  EXPECT_TRUE(fs::exists(folder / "index.json"));
  // Retention removes files only; the entry of old stays in the index.
  EXPECT_EQ(load_session_index(store_path)->size(), 4u);

  // Just below the budget nothing happens.
  sized("mid", kSessionDiskBudgetBytes - 1 - fs::file_size(folder / "index.json") - 10 * MiB);
  enforce_disk_retention(store_path);
  EXPECT_TRUE(fs::exists(*session_file_path(store_path, "mid")));
}

}  // namespace
}  // namespace vantor::persistence
