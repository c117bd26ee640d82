/*
 * Checks transcript entries on their way from a value to a line of JSON, into a session's .jsonl
 * file and back. Lines are first tested as plain text, both written and parsed. The file tests
 * then append and load through the application state, where an unreadable line is skipped and the
 * rest survives. Last comes the writer, which can pass what it knows of a file to the next writer
 * once it is closed; those facts must equal what a full read of the file gives.
 */
#include "session_runtime/transcripts.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

namespace fs = std::filesystem;
using testing::SessionRuntimeTest;

// The outer keys have a fixed order, while the message's own keys come out sorted: role was given
// first, but content is written first. Unset metadata fields are written as null, not left out.
TEST(TranscriptEntryLines, WrittenFormHasTypeFirstAndSortedMessageKeys) {
  TranscriptMessageEntry message{.entry_id = "entry-0",
                                 .session_id = "s1",
                                 .message = Json::parse(R"({"role":"user","content":"hi"})"),
                                 .created_at = "0"};
  EXPECT_EQ(transcript_entry_line(message),
            R"({"type":"message","entry_id":"entry-0","session_id":"s1","message":{"content":"hi","role":"user"},"created_at":"0"})");

  TranscriptMetadataEntry metadata = testing::bare_metadata_entry("e", "s", "1");
  EXPECT_EQ(transcript_entry_line(metadata),
            R"({"type":"metadata","entry_id":"e","session_id":"s","title":null,"tag":null,"git_branch":null,)"
            R"("worktree_path":null,"pr_number":null,"pr_url":null,"mode":null,"runtime_mode":null,)"
            R"("protocol":null,"model_name":null,"created_at":"1"})");

  TranscriptCompactBoundaryEntry boundary{.entry_id = "e", .session_id = "s", .summary = "总结",
                                          .preserved_entry_ids = {"a", "a"}, .preserved_message_count = 2,
                                          .created_at = "1"};
  const std::string line = transcript_entry_line(boundary);
  EXPECT_EQ(line, R"({"type":"compact_boundary","entry_id":"e","session_id":"s","summary":"总结",)"
                  R"("preserved_entry_ids":["a","a"],"preserved_message_count":2,"created_at":"1"})");
  auto back = parse_transcript_entry_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<TranscriptCompactBoundaryEntry>(*back), boundary);
}

// The expected text is built with the JSON library from the same fields in the same order, so the
// line must match it byte for byte, escapes and number formats included.
TEST(TranscriptEntryLines, AMessageLineIsTheLibrarysTextOfTheEntry) {
  // The values cover the edges of writing: control characters, a string of over 70000 bytes, DEL,
  // UTF-8 cut in mid-character, the largest unsigned and smallest signed 64-bit integers, and
  // negative zero. The smallest integer is written as a subtraction because its positive part
  // alone does not fit a long long.
  const Json messages[] = {
      nullptr,
      Json::parse(R"({"role":"assistant","content":"长文 \"quoted\" \\ back\nline\u0001\u001f end 😀","z":[1,-2,3.25,1e300,true,null,{}]})"),
      Json{{"content", std::string(70000, 'a') + "\t" + std::string(5, '\x7f') + "é"}},
      Json{{"broken", "cut \xe9\x9d here \xff"}},
      Json{{"n", 18446744073709551615ULL}, {"m", -9223372036854775807LL - 1}, {"f", 0.1}, {"g", -0.0}},
      Json::array({Json::array({Json::object()}), "", 5}),
  };
  for (const Json& message : messages) {
    const TranscriptMessageEntry entry{.entry_id = "entry-1\u00e9", .session_id = "s \"1\"", .message = message,
                                       .created_at = "7"};
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    expected["type"] = "message";
    expected["entry_id"] = entry.entry_id;
    expected["session_id"] = entry.session_id;
    // Converting from the sorting type keeps the message's keys sorted, while the ordered object
    // around it keeps them as inserted.
    expected["message"] = nlohmann::ordered_json(message);
    expected["created_at"] = entry.created_at;
    // The replace handler puts U+FFFD for invalid UTF-8; with the default one, dump would throw on
    // the broken message.
    EXPECT_EQ(transcript_entry_line(entry), expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        << message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(0, 200);
  }
}

// The type may stand anywhere, and unknown keys and white space around the object are allowed. A
// key given twice, a second value after the object or an array in its place is refused. A null
// message counts as present, a missing one does not. Metadata may lack its optional fields, but a
// compact boundary without preserved_message_count is refused.
TEST(TranscriptEntryLines, ReadingRules) {
  struct Case {
    std::string line;
    bool readable;
  };
  // The entry's own object adds one level, so 127 brackets make 128 levels, which is too deep; the
  // 126 brackets further down make 127 and are still read.
  const std::string deep = R"({"type":"message","entry_id":"e","session_id":"s","created_at":"1","message":)" +
                           std::string(127, '[') + std::string(127, ']') + "}";
  // The depth limit also holds inside an unknown key, whose value is otherwise ignored.
  const std::string too_deep_unknown = R"({"type":"message","entry_id":"e","session_id":"s","created_at":"1","message":1,"x":)" +
                                       std::string(127, '[') + std::string(127, ']') + "}";
  const Case cases[] = {
      {R"({"entry_id":"e","type":"message","session_id":"s","message":null,"created_at":"1"})", true},
      {R"({"type":"message","entry_id":"e","session_id":"s","created_at":"1"})", false},
      {R"({"type":"note","entry_id":"e","session_id":"s","created_at":"1"})", false},
      {R"({"entry_id":"e","session_id":"s","created_at":"1"})", false},
      {R"({"type":"metadata","type":"metadata","entry_id":"e","session_id":"s","created_at":"1"})", false},
      {R"({"type":5,"entry_id":"e","session_id":"s","created_at":"1"})", false},
      {R"({"type":"metadata","entry_id":"e","session_id":"s","created_at":"1"} {})", false},
      {R"({"type":"metadata","entry_id":"e","session_id":"s","created_at":"1","pr_number":-5})", true},
      {R"({"type":"metadata","entry_id":"e","session_id":"s","created_at":"1","pr_number":1.5})", false},
      {R"({"type":"metadata","entry_id":"e","session_id":"s","created_at":"1","pr_number":"12"})", false},
      {R"({"type":"metadata","entry_id":"e","entry_id":"f","session_id":"s","created_at":"1"})", false},
      {R"({"type":"message","entry_id":"e","session_id":"s","message":1,"created_at":"1","role":"x"})", true},
      {R"( {"type":"message","entry_id":"e","session_id":"s","message":1,"created_at":"1"}	)", true},
      {R"(["message","e","s",1,"1"])", false},
      {R"({"type":"compact_boundary","entry_id":"e","session_id":"s","summary":"x","preserved_entry_ids":[],"created_at":"1"})", false},
      {R"({"type":"message","entry_id":"e","session_id":"s","message":{"a":1})", false},
      {deep, false},
      {too_deep_unknown, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_transcript_entry_line(c.line).has_value(), c.readable) << c.line;
  }
  // Fields missing from the line read the same as fields that were never set.
  auto sparse = parse_transcript_entry_line(R"({"type":"metadata","entry_id":"e","session_id":"s","created_at":"1"})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(std::get<TranscriptMetadataEntry>(*sparse), testing::bare_metadata_entry("e", "s", "1"));
  const std::string shallow = R"({"type":"message","entry_id":"e","session_id":"s","created_at":"1","message":)" +
                              std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(parse_transcript_entry_line(shallow));
}

class TranscriptFiles : public SessionRuntimeTest {};

TEST_F(TranscriptFiles, MissingFileIsEmptyAndAppendsReadBackInOrder) {
  auto none = load_transcript_entries(state(), "session-1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Loading creates the folder but not the file, so asking for an unknown session leaves no empty
  // transcript behind.
  EXPECT_TRUE(fs::is_directory(transcript_dir()));
  EXPECT_FALSE(fs::exists(transcript_dir() / "session-1.jsonl"));

  const std::string id_a = new_transcript_entry_id();
  ASSERT_TRUE(append_transcript_entry(state(), "session-1",
                                      TranscriptMessageEntry{id_a, "session-1", Json{{"role", "user"}}, "1"}));
  ASSERT_TRUE(append_transcript_entry(state(), "session-1",
                                      testing::bare_metadata_entry("m", "session-1", "2")));
  auto entries = load_transcript_entries(state(), "session-1");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(std::get<TranscriptMessageEntry>((*entries)[0]).entry_id, id_a);
  EXPECT_TRUE(id_a.starts_with("entry-"));
  EXPECT_TRUE(std::holds_alternative<TranscriptMetadataEntry>((*entries)[1]));
}

TEST_F(TranscriptFiles, BrokenCutAndBlankLinesLoseOnlyThemselves) {
  const std::string good1 = R"({"type":"message","entry_id":"e1","session_id":"s","message":"a","created_at":"1"})";
  const std::string good2 = R"({"type":"message","entry_id":"e2","session_id":"s","message":"b","created_at":"2"})";
  const std::string good3 = R"({"type":"message","entry_id":"e3","session_id":"s","message":"c","created_at":"3"})";
  // Eight lines, of which three are entries. The blank ones, the unknown type, the one cut inside
  // a UTF-8 character and the broken one are skipped. The carriage returns do no harm, and the
  // last entry is read without a line feed after it.
  write_file(transcript_dir() / "s.jsonl",
             good1 + "\r\n   \t\n\n{\"type\":\"note\"}\n{\"type\":\"mess\xe4\xbd\n" + good2 + "\r\n{broken\n" + good3);
  auto entries = load_transcript_entries(state(), "s");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ(std::get<TranscriptMessageEntry>((*entries)[2]).entry_id, "e3");

  // A file cut off mid-line: the next append starts on a line of its own.
  write_file(transcript_dir() / "cut.jsonl", good1 + "\n" + R"({"type":"message","entry_id":"e)");
  ASSERT_TRUE(append_transcript_entry(state(), "cut",
                                      TranscriptMessageEntry{"e9", "cut", Json("z"), "9"}));
  auto cut = load_transcript_entries(state(), "cut");
  ASSERT_TRUE(cut);
  // The half-written line stays in the file and is skipped. Had the new entry been joined to it,
  // both would be lost and one entry would remain.
  ASSERT_EQ(cut->size(), 2u);
  EXPECT_EQ(std::get<TranscriptMessageEntry>((*cut)[1]).entry_id, "e9");
}

TEST_F(TranscriptFiles, WriterHandsOnItsFactsOnlyWhileTheFileIsAsItLeftIt) {
  // Rebuilds the facts from a full load of the file, as the reference for what a writer claims to
  // know.
  auto facts_read = [&](std::string_view id) {
    TranscriptFacts facts;
    auto entries = load_transcript_entries(state(), id);
    EXPECT_TRUE(entries);
    for (auto& entry : *entries) {
      if (auto* message = std::get_if<TranscriptMessageEntry>(&entry)) facts.messages.push_back(message->message);
      if (std::holds_alternative<TranscriptCompactBoundaryEntry>(entry)) facts.has_compaction = true;
    }
    return facts;
  };
  auto message = [](std::string_view id, Json value) {
    return SessionTranscriptFileEntry(TranscriptMessageEntry{"e", std::string(id), std::move(value), "1"});
  };
  // Opens a writer, checks its facts against the file and appends; closes unless told not to.
  auto write = [&](std::string_view id, bool expect_read, std::vector<SessionTranscriptFileEntry> entries,
                   bool close = true) {
    auto writer = TranscriptWriter::open(state(), id);
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_EQ(writer->read_from_file(), expect_read);
    // The comparison comes before the appends, so it checks what earlier writers left. What this
    // call appends is checked by the next one, which is why some calls below append nothing.
    EXPECT_EQ(writer->facts(), facts_read(id))
        << Json(writer->facts().messages).dump() << " vs " << Json(facts_read(id).messages).dump();
    for (const auto& entry : entries) ASSERT_TRUE(writer->append(entry));
    if (close) writer->close();
  };

  // Nothing has been handed on yet for this session, so even a missing file counts as read.
  write("s", true, {message("s", "aaa"), testing::bare_metadata_entry("m", "s", "2")});
  // The previous writer was closed and the file is untouched since, so its facts are taken over
  // without reading.
  write("s", false,
        {message("s", Json::parse(R"({"n":1.0,"big":18446744073709551615,"deep":[[[]]]})")),
         TranscriptCompactBoundaryEntry{.entry_id = "b", .session_id = "s", .summary = "x",
                                        .preserved_entry_ids = {}, .created_at = "3"}});
  write("s", false, {message("s", nullptr)});
  write("s", false, {});

  // Rewritten behind the writer's back to the same size.
  const fs::path file = transcript_dir() / "s.jsonl";
  std::string text = read_file(file);
  text.replace(text.find("aaa"), 3, "bbb");
  write_file(file, text);
  // With the size unchanged, the size alone could not reveal the rewrite; stale facts would still
  // hold "aaa".
  write("s", true, {});
  ASSERT_EQ(facts_read("s").messages.front(), "bbb");

  // Appended to by someone else; then a writer that never closes hands nothing on.
  ASSERT_TRUE(append_transcript_entry(state(), "s", message("s", "ccc")));
  write("s", true, {message("s", "ddd")}, /*close=*/false);
  // The entry "ddd" is in the file although its writer was not closed, so the facts have to come
  // from the file.
  write("s", true, {});

  // A cut-off last line gets its line feed from the first append.
  write_file(transcript_dir() / "cut.jsonl", R"({"type":"message","entry_id":"e1","session_id":"cut","message":"a",)");
  write("cut", true, {message("cut", "z")});
  write("cut", false, {});
  // The cut line is not an entry. The line feed put before "z" keeps the two apart, so "z" is the
  // one message.
  EXPECT_EQ(facts_read("cut").messages, std::vector<Json>{"z"});

  // Removed: read again (as missing).
  fs::remove(file);
  write("s", true, {});

  // Messages whose lines read back as something else: the facts are still what a
  // reader of the file gets.
  Json deep = "x";
  // 110 levels, with the entry's object around them, stay within the depth the parser accepts; the
  // 130 below exceed it, so that line is written but cannot be read back.
  for (int level = 0; level < 110; ++level) deep = Json::array({deep});
  Json too_deep = "x";
  for (int level = 0; level < 130; ++level) too_deep = Json::array({too_deep});
  write("odd", true,
        {message("odd", "broken \xff\xfe text"), message("odd", Json{{"k\xc3", 1}}),
         message("odd", std::numeric_limits<double>::quiet_NaN()), message("odd", deep), message("odd", too_deep),
         message("odd", Json{{"content", "长文 \"quoted\"\n\u0001"}, {"n", -0.0}})});
  // Here the facts handed on are compared with the file. NaN has to appear as null, since JSON has
  // no such number, invalid bytes as the replacement character, and the message nested too deeply
  // not at all.
  write("odd", false, {});
}

}  // namespace
}  // namespace vantor::session_runtime
