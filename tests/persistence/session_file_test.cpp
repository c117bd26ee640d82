/*
 * Checks the session files kept beside the store file, from the folder and file name up to reading
 * the records back. A session's file holds one JSON object per line, and the object's type key
 * decides which record it becomes. Entries pass through session_file_line_json and dump_compact on
 * the way out and through parse_session_file_line on the way in. The writer tests compare the
 * file's bytes and inode across repeated writes, and the reader tests feed it hand-made files with
 * bad lines. The tests that touch the disk each work in their own TempHome.
 */
#include "persistence/session_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "persistence/session_files.h"
#include "persistence/store_paths.h"
#include "persistence_test_support.h"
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

TEST(StorePaths, FoldersAreDerivedFromTheStorePathAndComeBackWhenRemoved) {
  testing::TempHome home;
  const fs::path store_path = build_store_path();
  EXPECT_EQ(store_path, home.config() / "Vantor" / "vantor-state.json");
  // Masking with perms::all leaves the nine rwx bits, so the folder must be open to its owner and
  // closed to group and others. It has to exist already when build_store_path returns.
  EXPECT_EQ(fs::status(store_path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  auto sessions = sessions_dir(store_path);
  ASSERT_TRUE(sessions);
  // The folder is removed between two calls to show that sessions_dir creates it again each time
  // it is needed, not just once per process.
  fs::remove_all(*sessions);
  ASSERT_TRUE(sessions_dir(store_path));
  EXPECT_TRUE(fs::is_directory(*sessions));

  // The colon and the star are replaced by dashes, so a:b*c becomes a-b-c.jsonl. The live and the
  // archived file share that name and differ only in their folder.
  auto live = session_file_path(store_path, "a:b*c");
  auto archived = archived_session_path(store_path, "a:b*c");
  ASSERT_TRUE(live && archived);
  EXPECT_EQ(live->filename(), "a-b-c.jsonl");
  EXPECT_EQ(*archived, store_path.parent_path() / "archived" / "a-b-c.jsonl");

  // A bare file name has an empty parent path, so there is no root to derive folders from. All
  // four functions have to report this with the same message.
  for (auto result : {store_root_from_store_path("vantor-state.json"), sessions_dir("vantor-state.json"),
                      session_file_path("vantor-state.json", "x"),
                      archived_session_path("vantor-state.json", "x")}) {
    EXPECT_EQ(result.error().message(), "Vantor store root is unavailable");
  }
}

TEST(SessionFileLine, WritesTheTagFirstAndReadsEveryKindBack) {
  auto session = make_session("s1");
  auto message = make_message("m1", "s1");
  // The newline and the quotes must come out escaped: a raw newline would split the record over
  // two lines of the file.
  message.content = "line one\nsaid \"hi\" 你好";
  runtime_records::SessionTranscriptRecord transcript{"t1", "s1", "turn", "user", "x", std::nullopt, 7};
  runtime_records::SessionToolResultRecord tool;
  tool.id = "r1";
  tool.session_id = "s1";
  const std::vector<SessionFileEntry> entries = {session, message, make_context("s1"), transcript,
                                                 make_checkpoint("c1", "s1"), tool};
  for (const auto& entry : entries) {
    const std::string line = dump_compact(session_file_line_json(entry));
    EXPECT_TRUE(line.starts_with(R"({"type":")")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = parse_session_file_line(line);
    ASSERT_TRUE(back) << back.error();
    // Entries are compared as variants, so the line must give back the same kind of record as well
    // as equal fields.
    EXPECT_EQ(*back, entry) << line;
  }
  const std::string session_line = dump_compact(session_file_line_json(session));
  // The two fields are treated differently: metadata is written even when it is null, while
  // deletedAt does not appear in this session's line at all.
  EXPECT_NE(session_line.find(R"("metadata":null)"), std::string::npos);
  EXPECT_EQ(session_line.find("deletedAt"), std::string::npos);
  // The marker has to occur verbatim in the dumped text, so a change of key order or spacing in
  // the dump can break it.
  EXPECT_NE(dump_compact(session_file_line_json(message)).find(kMessageLineMarker), std::string::npos);
}

TEST(SessionFileLine, AppliesTheReadingRules) {
  struct Case {
    std::string_view line;
    bool valid;
  };
  const Case cases[] = {
      {R"({"id":"s","title":"t","createdAt":"1","updatedAt":"2","type":"session"})", true},
      {R"({"type":"session","id":"s","title":"t","createdAt":"1","updatedAt":"2","starred":null})", false},
      {R"({"type":"Message","id":"m","sessionId":"s","role":"user","content":"c","createdAt":"1"})", false},
      {R"({"type":"transcript","id":"t","sessionId":"s","recordType":"r","role":"u","content":"c","createdAt":1.5})", false},
      {R"({"type":"transcript","id":"t","sessionId":"s","recordType":"r","role":"u","content":"c","createdAt":9223372036854775808})", false},
      {R"({"type":"checkpoint"})", true},
      {R"({"type":"message"})", false},
      {R"({"type":"checkpoint"} {"type":"checkpoint"})", false},
      {R"({"type":"checkpoint"}x)", false},
      {R"({"type":"checkpoint","type":"checkpoint"})", false},
      {R"({"type":"checkpoint","t\u0079pe":"checkpoint"})", false},
      {R"({"type":"checkpoint","extra":{"type":"x"}})", true},
      {R"({"type":"checkpoint","id":"a","id":"b"})", false},
      {R"({"type":"checkpoint","extra":1,"extra":2})", true},
      {R"({"id":"a"})", false},
      {R"("checkpoint")", false},
  };
  for (const auto& c : cases) {
    auto entry = parse_session_file_line(c.line);
    EXPECT_EQ(entry.has_value(), c.valid) << c.line << " -> " << (entry ? "ok" : entry.error());
  }
  // Fields missing from a checkpoint line take empty defaults: an empty string, zero and no
  // payload.
  auto empty = parse_session_file_line(R"({"type":"checkpoint"})");
  const auto& checkpoint = std::get<runtime_records::SessionCheckpointRecord>(*empty);
  EXPECT_EQ(checkpoint.id, "");
  EXPECT_EQ(checkpoint.created_at, 0);
  EXPECT_FALSE(checkpoint.payload);

  std::string deep(130, '[');
  EXPECT_FALSE(parse_session_file_line(R"({"type":"checkpoint","payload":)" + deep));
}

TEST(SessionFileWriter, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "store" / "vantor-state.json";
  // An empty list still produces a file, with no bytes in it, and the store folder does not have
  // to exist beforehand.
  ASSERT_TRUE(write_session_file_entries(store_path, "s1", {}));
  const fs::path file = *session_file_path(store_path, "s1");
  EXPECT_EQ(read_file(file), "");

  ASSERT_TRUE(write_session_file_entries(store_path, "s1", {make_session("s1"), make_message("m1", "s1")}));
  const std::string text = read_file(file);
  // Two entries give two newlines, so the last line is terminated too and a later line could
  // follow it directly.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(text.ends_with("}\n"));
  // The listing covers the folder of the session file itself, where a leftover from either write
  // would show up as a second name.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "s1.jsonl");
  }
}

TEST(SessionFileWriter, SkipsUnchangedBytesButNeverHidesAnOutsideEdit) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "store" / "vantor-state.json";
  const std::vector<SessionFileEntry> entries = {make_session("s1"), make_message("m1", "s1")};
  ASSERT_TRUE(write_session_file_entries(store_path, "s1", entries));
  const fs::path file = *session_file_path(store_path, "s1");
  const std::string written = read_file(file);
  // Replacing a file by renaming a new one over it changes the inode, so an unchanged number shows
  // that the second write did not replace the file.
  const auto inode = [&] {
    struct stat status {};
    ::stat(file.c_str(), &status);
    return status.st_ino;
  };
  const auto first = inode();
  ASSERT_TRUE(write_session_file_entries(store_path, "s1", entries));
  EXPECT_EQ(inode(), first);  // same bytes: the file was left alone

  // An edit of the same size in place, a removal and a replacement are all undone.
  std::string edited = written;
  // A line starts with {"type, so index 2 is the t, which becomes x. The length stays the same, so
  // a check of the file size alone would miss the edit.
  edited[2] = edited[2] == 'x' ? 'y' : 'x';
  write_file(file, edited);
  ASSERT_TRUE(write_session_file_entries(store_path, "s1", entries));
  EXPECT_EQ(read_file(file), written);
  // With the file gone, remembering that the same bytes were written before is not enough; the
  // write has to create it again.
  fs::remove(file);
  ASSERT_TRUE(write_session_file_entries(store_path, "s1", entries));
  EXPECT_EQ(read_file(file), written);
  // The rename puts a different file at the same path, so what was known about the earlier one no
  // longer applies.
  write_file(file.string() + ".other", "other\n");
  fs::rename(file.string() + ".other", file);
  ASSERT_TRUE(write_session_file_entries(store_path, "s1", entries));
  EXPECT_EQ(read_file(file), written);

  // Other bytes are written at once.
  ASSERT_TRUE(write_session_file_entries(store_path, "s1", {make_session("s1")}));
  EXPECT_NE(read_file(file), written);
}

TEST(SessionFileReaders, ReadLinesLeniantlyAndMessagesSelectively) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  const fs::path file = *session_file_path(store_path, "s1");
  auto line = [](const SessionFileEntry& entry) { return dump_compact(session_file_line_json(entry)); };
  // The file mixes CRLF and LF endings, a line of blanks, a message of another session, a second
  // line for m1 and a tag in the wrong case. Neither the blank line nor the bad tag may stop the
  // reading.
  write_file(file, line(make_session("s1")) + "\r\n" +            //
                       line(make_message("m1", "s1", "B")) + "\r\n" +  //
                       "   \n" +                                  //
                       line(make_message("m2", "s1", "A")) + "\n" +    //
                       line(make_message("m3", "s1", "A", "assistant")) + "\n" +
                       line(make_message("m4", "other", "A")) + "\n" +
                       line(make_message("m5", "s1", "A", "tool")) + "\n" +
                       line(make_message("m1", "s1", "0")) + "\n" +
                       R"({"type":"Message","id":"x"})" + "\n");
  auto entries = load_session_file(store_path, "s1");
  ASSERT_TRUE(entries) << entries.error();
  // Nine lines less the blank one and the one tagged Message leave seven; both m1 lines count,
  // since this reader does not merge duplicates.
  EXPECT_EQ(entries->size(), 7u);  // every valid line, whatever its session

  auto messages = load_session_messages_from_file(store_path, "s1");
  ASSERT_TRUE(messages);
  std::vector<std::string> ids;
  for (const auto& m : *messages) ids.push_back(m.id);
  // The message reader is stricter: m4 belongs to another session, m5 was made with the tool role,
  // and m1 appears once although two lines carry its id. It comes after m2 and m3, even though its
  // first line stands before theirs.
  EXPECT_EQ(ids, (std::vector<std::string>{"m2", "m3", "m1"}));

  // A file that does not exist is a failure for both readers, not an empty list.
  EXPECT_FALSE(load_session_file(store_path, "missing"));
  EXPECT_FALSE(load_session_messages_from_file(store_path, "missing"));

  // A line that is not UTF-8 costs that line only: the session line around it is kept.
  write_file(file, line(make_session("s1")) + "\n\xff\xfe\n");
  auto kept = load_session_file(store_path, "s1");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->size(), 1u);
}

}  // namespace
}  // namespace vantor::persistence
