/*
 * Checks that saving, loading, duplicating and removing a session keep its bundle and its
 * transcript in step. A save replaces the bundle with the list it is given but appends to the
 * transcript just what is lacking there, so the tests save through one call and then read both
 * sides back, along with the index files beside them. The fixture supplies the state and the two
 * folders, and small helpers tally transcript entries and list the files on disk. Within a test
 * the saves build on each other, so their order matters.
 */
#include "session_runtime/session_files.h"

#include <limits>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session_runtime/bundles.h"
#include "session_runtime/transcript_index.h"
#include "session_runtime/transcripts.h"
#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

namespace fs = std::filesystem;
using testing::SessionRuntimeTest;

// Role is written before content; the append test later parses the same message with the keys the
// other way round.
Json message_json(std::string role, std::string content) { return Json{{"role", role}, {"content", content}}; }

// Messages are kept whole and in transcript order because tests compare them with the saved list;
// metadata entries matter by number alone.
struct Kinds {
  std::vector<Json> messages;
  std::size_t metadata = 0;
  std::size_t boundaries = 0;
};

class SessionFiles : public SessionRuntimeTest {
 protected:
  // Loads the entries afresh on each call, so a result taken before a save says nothing about that
  // save and has to be fetched again.
  Kinds transcript(std::string_view id) {
    Kinds kinds;
    auto entries = load_transcript_entries(state(), id);
    EXPECT_TRUE(entries);
    for (const auto& entry : *entries) {
      if (auto* m = std::get_if<TranscriptMessageEntry>(&entry)) kinds.messages.push_back(m->message);
      if (std::holds_alternative<TranscriptMetadataEntry>(entry)) ++kinds.metadata;
      if (std::holds_alternative<TranscriptCompactBoundaryEntry>(entry)) ++kinds.boundaries;
    }
    return kinds;
  }
  // Each name carries its folder, which keeps the two index.json files apart. The set also sorts
  // them, since directory_iterator promises no order.
  std::set<std::string> files() {
    std::set<std::string> names;
    for (const auto& folder : {bundle_dir(), transcript_dir()}) {
      // A folder nobody has written to may not exist yet, and directory_iterator would throw on
      // it; here it counts as holding no files.
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(folder.filename().string() + "/" + entry.path().filename().string());
      }
    }
    return names;
  }
};

TEST(RuntimeMessageEquality, KeyOrderIgnoredIntegerNeverFloat) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Order is ignored for object keys but counts in arrays, and a null member differs from an
  // absent one. Numbers must agree in kind as well as value. The largest unsigned 64-bit number
  // has the same bits as -1, so a comparison that cast one to the other's type would wrongly find
  // them equal.
  const Case cases[] = {
      {R"({"role":"user","content":"x"})", R"({"content":"x","role":"user"})", true},
      {R"({"n":1})", R"({"n":1.0})", false},
      {R"({"n":1.0})", R"({"n":1.0})", true},
      {R"([1,2])", R"([2,1])", false},
      {R"(18446744073709551615)", R"(18446744073709551615)", true},
      {R"(-1)", R"(18446744073709551615)", false},
      {R"(null)", R"(null)", true},
      {R"({"a":null})", R"({})", false},
      {R"(true)", R"(1)", false},
  };
  for (const auto& c : cases) {
    // Parsing from text fixes the kind of each number: 1 becomes an integer and 1.0 a float, which
    // the library's own == would call equal.
    EXPECT_EQ(runtime_messages_equal(Json::parse(c.a), Json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
  }
}

// The transcript's message count runs 2, 2, 4, 4, 6 through the saves of session-1, each step
// starting from what the one before left.
TEST_F(SessionFiles, SavesAppendOnlyWhatTheTranscriptLacks) {
  const std::vector<Json> first = {message_json("user", "hello"), message_json("assistant", "hi")};
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "default", "gpt", first));
  auto bundle = load_session_runtime_bundle(state(), "session-1");
  // Loading can fail, and it can succeed without finding a bundle, so both layers are checked
  // before the value is used.
  ASSERT_TRUE(bundle && bundle->has_value());
  const std::string created = (*bundle)->created_at;
  EXPECT_EQ((*bundle)->messages, first);
  EXPECT_EQ((*bundle)->message_count, 2);
  EXPECT_FALSE(created.empty());
  Kinds kinds = transcript("session-1");
  EXPECT_EQ(kinds.messages, first);
  EXPECT_EQ(kinds.metadata, 1u);
  auto listed = transcript_session_meta_by_id(state(), "session-1");
  ASSERT_TRUE(listed && listed->has_value());
  // The summary is the text of the first user message, while the title is a default, as a save is
  // given none.
  EXPECT_EQ((*listed)->summary, "hello");
  EXPECT_EQ((*listed)->title, "New Chat");
  EXPECT_EQ((*listed)->message_count, 2);
  EXPECT_FALSE((*listed)->has_compaction);

  // The same list again: only a metadata entry; createdAt kept.
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "default", "gpt", first));
  kinds = transcript("session-1");
  EXPECT_EQ(kinds.messages.size(), 2u);
  EXPECT_EQ(kinds.metadata, 2u);
  EXPECT_EQ((*load_session_runtime_bundle(state(), "session-1"))->created_at, created);

  // Two more, the first message re-ordered in keys only (still equal).
  std::vector<Json> longer = {Json::parse(R"({"content":"hello","role":"user"})"), message_json("assistant", "hi"),
                              message_json("user", "more"), message_json("assistant", "ok")};
  // Two of the four messages are already there, so 2 + 2 gives 4. If key order counted, the first
  // message would differ and the total would be 6.
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "default", "gpt", longer));
  kinds = transcript("session-1");
  EXPECT_EQ(kinds.messages.size(), 4u);
  EXPECT_EQ(kinds.metadata, 3u);

  // A prefix: nothing but metadata; the bundle holds the shorter list.
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "default", "gpt", first));
  EXPECT_EQ(transcript("session-1").messages.size(), 4u);
  EXPECT_EQ((*load_session_runtime_bundle(state(), "session-1"))->messages.size(), 2u);

  // A different first message: the whole list is appended again.
  const std::vector<Json> changed = {message_json("user", "other"), message_json("assistant", "hi")};
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "default", "gpt", changed));
  // All of the new list goes in, 4 + 2, although its second message equals one the transcript
  // already holds.
  EXPECT_EQ(transcript("session-1").messages.size(), 6u);

  // 1 became 1.0: different.
  ASSERT_TRUE(save_session_bundle_messages(state(), "s-num", "chat", "default", std::nullopt, {Json{{"n", 1}}}));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s-num", "chat", "default", std::nullopt, {Json{{"n", 1.0}}}));
  // Treating 1 and 1.0 as equal would leave a single message here.
  EXPECT_EQ(transcript("s-num").messages.size(), 2u);
}

TEST_F(SessionFiles, SavesInARowAskGitForTheBranchOnce) {
  // Taking the difference from a starting value leaves out queries counted before this test's two
  // saves.
  const auto before = git_branch_queries_started();
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "gpt", {message_json("user", "a")}));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "gpt", {message_json("user", "a")}));
  EXPECT_EQ(git_branch_queries_started() - before, 1u);
}

TEST_F(SessionFiles, ABoundaryWrittenBetweenSavesIsSeen) {
  const std::vector<Json> list = {message_json("user", "a"), message_json("assistant", "b")};
  // Two equal saves come first, so whatever one save carries over to the next is in place before
  // the boundary is appended by another route.
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "gpt", list));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "gpt", list));
  EXPECT_FALSE((*transcript_session_meta_by_id(state(), "s1"))->has_compaction);
  ASSERT_TRUE(append_transcript_entry(state(), "s1",
                                      TranscriptCompactBoundaryEntry{.entry_id = "b", .session_id = "s1",
                                                                     .summary = "sum", .preserved_entry_ids = {},
                                                                     .created_at = "1"}));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "gpt", list));
  EXPECT_TRUE((*transcript_session_meta_by_id(state(), "s1"))->has_compaction);
  // The boundary does not make the save append the list again: the same two messages are there,
  // once each.
  EXPECT_EQ(transcript("s1").messages, list);
}

TEST_F(SessionFiles, BlankCreatedAtIsRenewedAndLatestResolves) {
  // The file is written by hand with no messages or protocol, and its createdAt is two spaces: not
  // empty, yet counted as missing.
  write_file(bundle_dir() / "session-5.json", R"({"sessionId":"session-5","createdAt":"  ","updatedAt":"1"})");
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-5", "chat", "m", std::nullopt, {}));
  EXPECT_FALSE((*load_session_runtime_bundle(state(), "session-5"))->created_at.empty());
  // Both checks are needed, since the old two spaces would pass the test for emptiness.
  EXPECT_NE((*load_session_runtime_bundle(state(), "session-5"))->created_at, "  ");

  // The id is trimmed before it is recognised, then stands for an existing bundle. Reading
  // session-5 back shows that the message landed there and not under a new id.
  ASSERT_TRUE(save_session_bundle_messages(state(), "  latest ", "chat", "m", std::nullopt, {message_json("user", "x")}));
  EXPECT_EQ((*load_session_runtime_bundle(state(), "session-5"))->messages.size(), 1u);
}

TEST_F(SessionFiles, LatestWithoutBundlesSavesUnderThePassedId) {
  ASSERT_TRUE(save_session_bundle_messages(state(), " latest", "chat", "m", std::nullopt, {}));
  auto index = load_session_runtime_bundle_index(state());
  ASSERT_EQ(index->sessions.size(), 1u);
  // With no bundle to stand for, the id is used exactly as passed, leading space included.
  EXPECT_EQ(index->sessions[0].session_id, " latest");
}

TEST_F(SessionFiles, UnparsableBundleFailsTheSaveButRemovalDeletesIt) {
  write_file(bundle_dir() / "session-7.json", "{broken");
  // The save reads the existing bundle first, so text that cannot be parsed ends it with an error
  // instead of being overwritten.
  EXPECT_FALSE(save_session_bundle_messages(state(), "session-7", "chat", "m", std::nullopt, {}));
  // The failure has to come before the transcript is touched, or the transcript would hold
  // messages that no bundle has.
  EXPECT_FALSE(fs::exists(transcript_dir() / "session-7.jsonl"));
  // Removal does not depend on the content being readable, which leaves a way to get rid of such a
  // bundle.
  ASSERT_TRUE(remove_session_bundle(state(), "session-7"));
  EXPECT_FALSE(fs::exists(bundle_dir() / "session-7.json"));
}

TEST_F(SessionFiles, RemovingTouchesExactlyTheSessionsFiles) {
  // Removing an unknown session succeeds and must not create index files as a side effect.
  ASSERT_TRUE(remove_session_bundle(state(), "session-none"));
  EXPECT_FALSE(fs::exists(bundle_dir() / "index.json"));
  EXPECT_FALSE(fs::exists(transcript_dir() / "index.json"));

  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "d", std::nullopt, {message_json("user", "a")}));
  // A round in progress: session-1's journal goes with it too.
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "d", std::nullopt,
                                           {message_json("user", "a"), message_json("tool", "r")}));
  // Without a journal on disk at this point, the file list below would prove nothing about its
  // removal.
  ASSERT_TRUE(fs::exists(bundle_dir() / "session-1.journal.jsonl"));
  // A second session shows that removal leaves its neighbours and their index entries alone.
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-2", "openai", "d", std::nullopt, {message_json("user", "b")}));
  ASSERT_TRUE(remove_session_bundle(state(), "session-1"));
  // Comparing the whole set catches leftovers too: a forgotten session-1 journal would appear as
  // an extra name.
  EXPECT_EQ(files(), (std::set<std::string>{"session-bundles/index.json", "session-bundles/session-2.json",
                                            "session-transcripts/index.json", "session-transcripts/session-2.jsonl"}));
  EXPECT_EQ(load_session_runtime_bundle_index(state())->sessions.size(), 1u);
  EXPECT_EQ(load_session_transcript_file_index(state())->size(), 1u);
}

TEST_F(SessionFiles, RemovalSucceedsWhenTheTranscriptCannotBeDeleted) {
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "d", std::nullopt, {message_json("user", "a")}));
  // The file must go first, as create_directories cannot make a folder where a file of that name
  // exists. The inner folder then keeps the outer one from being empty, because fs::remove does
  // delete empty folders.
  fs::remove(transcript_dir() / "session-1.jsonl");
  fs::create_directories(transcript_dir() / "session-1.jsonl" / "inside");  // a folder cannot be unlinked
  ASSERT_TRUE(remove_session_bundle(state(), "session-1"));
  EXPECT_TRUE(load_session_runtime_bundle_index(state())->sessions.empty());
  // The index entry is dropped even though the path itself is still there.
  EXPECT_TRUE(load_session_transcript_file_index(state())->empty());
}

TEST_F(SessionFiles, DuplicatingCopiesBundleAndReadableEntries) {
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "gemini", "d", "g", {message_json("user", "a"), message_json("assistant", "b")}));
  ASSERT_TRUE(append_transcript_entry(state(), "session-1",
                                      TranscriptCompactBoundaryEntry{.entry_id = "e", .session_id = "session-1",
                                                                     .summary = "S", .preserved_entry_ids = {"x", "y"},
                                                                     .preserved_message_count = 2, .created_at = "5"}));
  {
    // The unnamed stream closes at the end of the statement, so the broken line is on disk before
    // the next save.
    std::ofstream(transcript_dir() / "session-1.jsonl", std::ios::app) << "{broken\n";
  }
  // This save brings no new message, but it has to cope with the broken line and still report the
  // compaction.
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "gemini", "d", "g", {message_json("user", "a"), message_json("assistant", "b")}));
  EXPECT_TRUE((*transcript_session_meta_by_id(state(), "session-1"))->has_compaction);

  ASSERT_TRUE(duplicate_session_bundle(state(), "session-1", "session-2"));
  auto copy = load_session_runtime_bundle(state(), "session-2");
  ASSERT_TRUE(copy && copy->has_value());
  EXPECT_EQ((*copy)->protocol, "gemini");
  EXPECT_EQ((*copy)->model_name, "g");
  EXPECT_EQ((*copy)->messages.size(), 2u);

  auto source_entries = load_transcript_entries(state(), "session-1");
  auto copied_entries = load_transcript_entries(state(), "session-2");
  ASSERT_EQ(copied_entries->size(), source_entries->size());  // the broken line is not copied
  for (std::size_t i = 0; i < copied_entries->size(); ++i) {
    // Entries of every kind are rewritten to carry the new session's id.
    std::visit([](const auto& kind) { EXPECT_EQ(kind.session_id, "session-2"); }, (*copied_entries)[i]);
    if (auto* boundary = std::get_if<TranscriptCompactBoundaryEntry>(&(*copied_entries)[i])) {
      // The two ids listed in the source are dropped, while the count of 2 and the time are
      // carried over.
      EXPECT_TRUE(boundary->preserved_entry_ids.empty());
      EXPECT_EQ(boundary->preserved_message_count, 2);
      EXPECT_EQ(boundary->created_at, "5");
    }
  }
  auto copied_meta = transcript_session_meta_by_id(state(), "session-2");
  ASSERT_TRUE(copied_meta && copied_meta->has_value());
  // The copy is listed without compaction even though its transcript holds the boundary entry
  // checked above.
  EXPECT_FALSE((*copied_meta)->has_compaction);
  EXPECT_EQ((*copied_meta)->protocol, "gemini");
}

// The messages a save keeps for the next read of the bundle are what reading the
// bundle file gives, also where the written text differs from the value; a file changed
// since is read.
TEST_F(SessionFiles, BundleMessagesReadAfterASaveAreWhatTheFileHolds) {
  Json deep = "x";
  for (int level = 0; level < 110; ++level) deep = Json::array({deep});
  // The first list has characters JSON must escape and text outside ASCII. The others have values
  // that cannot be written as they are: bytes that are not valid UTF-8, in a string and in a key,
  // and infinity, which JSON has no number for. The deep nesting and the largest unsigned integer
  // must come back unchanged.
  const std::vector<std::vector<Json>> lists = {
      {message_json("user", "问"), message_json("assistant", std::string(100000, 'a') + "\"\n\\ 答 😀")},
      {message_json("user", "broken \xff"), Json{{"n", std::numeric_limits<double>::infinity()}}},
      {Json{{"k\xe9", 1}}, deep, Json{{"n", 18446744073709551615ULL}, {"f", 0.5}}},
  };
  int round = 0;
  for (const auto& list : lists) {
    // The ids run s0, s1, s2; the last part of the test relies on s0 holding the first list.
    const std::string id = "s" + std::to_string(round++);
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "gpt", list));
    auto on_disk = load_session_runtime_bundle(state(), id);
    ASSERT_TRUE(on_disk && on_disk->has_value());
    auto read = load_session_bundle_messages(state(), id);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), (*on_disk)->messages.size());
    for (std::size_t i = 0; i < read->size(); ++i) {
      // The stricter comparison is used so that an integer returned as a float would fail.
      EXPECT_TRUE(runtime_messages_equal((*read)[i], (*on_disk)->messages[i]))
          << id << " #" << i << ": " << (*on_disk)->messages[i].dump().substr(0, 100);
    }
  }
  // Replaced behind the writer's back.
  const fs::path file = bundle_dir() / "s0.json";
  std::string text = read_file(file);
  // Both characters take three bytes in UTF-8, so the file keeps its length and a check of size
  // alone would miss the edit. The search relies on the text being stored unescaped; if it found
  // nothing, replace would throw.
  text.replace(text.find("问"), std::string("问").size(), "答");
  write_file(file, text);
  auto read = load_session_bundle_messages(state(), "s0");
  ASSERT_TRUE(read && !read->empty());
  EXPECT_EQ(read->front(), message_json("user", "答"));
}

TEST_F(SessionFiles, DuplicatingWithoutABundleCreatesNothing) {
  write_file(transcript_dir() / "session-1.jsonl",
             R"({"type":"message","entry_id":"e","session_id":"session-1","message":1,"created_at":"1"})" "\n");
  // The bundle decides whether there is anything to duplicate. A transcript alone gives success
  // with no copy, and the file list shows that no index was created either.
  ASSERT_TRUE(duplicate_session_bundle(state(), "session-1", "session-2"));
  EXPECT_EQ(files(), (std::set<std::string>{"session-transcripts/session-1.jsonl"}));
}

}  // namespace
}  // namespace vantor::session_runtime
