/*
 * Checks that index files built from kept pieces of text come out byte for byte as if the whole
 * index had been printed at once. The first three tests work in memory: one reuses the texts of
 * unchanged entries, one puts an entry into a sorted and capped list, and one also patches the
 * joined text. The printer of the whole index serves as the reference throughout. The fixture
 * tests then save and remove real sessions, read both index files back and print them again for
 * comparison, also after the files were edited behind the program's back.
 */
#include "session_runtime/index_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "session_runtime/bundle_records.h"
#include "session_runtime/bundles.h"
#include "session_runtime/session_files.h"
#include "session_runtime/transcript_index.h"
#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

using testing::SessionRuntimeTest;

// Entries differ just in id, update time, summary and model; the rest is fixed, so a difference
// between two texts comes from one of these or from a field the test sets itself.
SessionRuntimeBundleMeta entry(std::string id, std::string updated_at, std::string summary,
                               std::optional<std::string> model = std::nullopt) {
  SessionRuntimeBundleMeta meta;
  meta.session_id = std::move(id);
  meta.created_at = "1";
  meta.updated_at = std::move(updated_at);
  meta.protocol = "openai";
  meta.runtime_mode = "default";
  meta.model_name = std::move(model);
  meta.summary = std::move(summary);
  meta.message_count = 7;
  return meta;
}

// Put together from kept entry texts, the index is the same text as printed whole, for
// every way the entries can have changed since the kept write.
TEST(SessionIndexText, IsTheTextOfTheWholeIndexWhateverWasKept) {
  // The summaries cover what printing has to escape or pass through: quotes, a line break,
  // non-ASCII letters and an empty string. One entry has a model and the others have none.
  const SessionRuntimeBundleIndex before{{entry("a", "10", "first \"quoted\"\nline"), entry("b", "11", "größe ✓"),
                                          entry("c", "12", "", std::string("gpt"))}};
  struct Case {
    const char* what;
    SessionRuntimeBundleIndex after;
  };
  SessionRuntimeBundleIndex moved = before;
  // Gives b, c, a, with a changed as well: two entries can be reused at new positions while the
  // third needs a new text.
  std::rotate(moved.sessions.begin(), moved.sessions.begin() + 1, moved.sessions.end());
  moved.sessions.back().updated_at = "13";
  moved.sessions.back().message_count = 9;
  SessionRuntimeBundleIndex renamed = before;
  // The id and the update time stay as they were, so a reuse that compared those two alone would
  // bring back the old summary.
  renamed.sessions[1].summary = "another summary";
  SessionRuntimeBundleIndex grown = before;
  grown.sessions.push_back(entry("d", "14", "new \\ one"));
  SessionRuntimeBundleIndex shrunk = before;
  // Dropping the first entry shifts the others by one, so a kept text cannot be matched by
  // position alone.
  shrunk.sessions.erase(shrunk.sessions.begin());
  const std::vector<Case> cases = {{"unchanged", before},      {"an entry moved to the end", moved},
                                   {"an entry edited", renamed}, {"an entry added", grown},
                                   {"an entry dropped", shrunk}, {"all dropped", {}}};

  std::vector<std::string> kept_texts;
  // With nothing kept, each entry is printed anew, and kept_texts is filled for the cases below.
  // The element type is spelled out because nullptr carries none.
  ASSERT_EQ(index_text_reusing<SessionRuntimeBundleMeta>(before.sessions, nullptr, nullptr, kept_texts),
            session_runtime_bundle_index_text(before));
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    EXPECT_EQ(index_text_reusing(c.after.sessions, &before.sessions, &kept_texts, texts),
              session_runtime_bundle_index_text(c.after))
        << c.what;
    // The new list holds one text per entry, so it can serve as the kept list of the next write.
    EXPECT_EQ(texts.size(), c.after.sessions.size()) << c.what;
  }
}

// An entry put where the index is kept: the entries end as replacing and sorting the
// whole list gives, and the texts follow them, for an entry that moves on, a new one,
// one that goes back in time among timestamps that are not numbers, and the cap.
TEST(SessionIndexText, AnEntryPutInPlaceKeepsTheTextsInStep) {
  // The put entry replaces the one with the same session id or is added, the list is sorted by
  // update time, and what exceeds the cap leaves from the old end. With a cap of 2, putting c
  // after a and b pushes out a.
  struct Case {
    const char* what;
    std::vector<SessionRuntimeBundleMeta> before;
    SessionRuntimeBundleMeta put;
    std::size_t cap;
    std::vector<std::string> order;  // session ids after
    std::vector<std::string> pushed_out;
  };
  const std::vector<Case> cases = {
      {"moves on to the end", {entry("a", "10", "x"), entry("b", "11", "y")}, entry("a", "12", "z"), 5, {"b", "a"}, {}},
      {"a new one", {entry("a", "10", "x")}, entry("b", "11", "y"), 5, {"a", "b"}, {}},
      {"same place", {entry("a", "10", "x"), entry("b", "11", "y")}, entry("b", "12", "new"), 5, {"a", "b"}, {}},
      {"back in time among dates",
       {entry("a", "2026-01-01T00:00:00Z", "x"), entry("b", "2026-01-02T00:00:00Z", "y"),
        entry("c", "2026-01-03T00:00:00Z", "w")},
       entry("c", "2025-12-31T00:00:00Z", "earlier"), 5, {"c", "a", "b"}, {}},
      {"over the cap", {entry("a", "10", "x"), entry("b", "11", "y")}, entry("c", "12", "z"), 2, {"b", "c"}, {"a"}},
  };
  for (const Case& c : cases) {
    // In the second pass texts starts empty beside a filled list of entries, and the put has to
    // print the missing ones itself.
    for (const bool texts_in_step : {true, false}) {
      std::vector<SessionRuntimeBundleMeta> entries = c.before;
      std::vector<std::string> texts;
      if (texts_in_step) {
        for (const auto& each : entries) texts.push_back(index_entry_text(each));
      }
      // The callback does nothing here; what the test looks at is the returned entries that were
      // pushed out.
      const auto pushed = put_index_entry(entries, &texts, c.put, c.cap, [](auto&, auto&) {});
      std::vector<std::string> ids;
      for (const auto& each : entries) ids.push_back(each.session_id);
      EXPECT_EQ(ids, c.order) << c.what;
      std::vector<std::string> pushed_ids;
      for (const auto& each : pushed) pushed_ids.push_back(each.session_id);
      EXPECT_EQ(pushed_ids, c.pushed_out) << c.what;
      // Checked before the joined text, since a list of another length could not belong to these
      // entries.
      ASSERT_EQ(texts.size(), entries.size()) << c.what;
      EXPECT_EQ(index_text_of(texts), session_runtime_bundle_index_text(SessionRuntimeBundleIndex{entries}))
          << c.what << (texts_in_step ? "" : ", texts printed anew");
    }
  }
}

// An entry put into the index text kept for its entries: the text is the whole index as
// printed whole, whatever the put did; only a put that leaves the last entry last
// changes the text in place, and then the kept text is what it was before it.
TEST(SessionIndexText, AnEntryPutIntoTheKeptTextIsTheWholeText) {
  // kept_is_theirs tells whether the joined text really belongs to the entries, and in_place
  // whether the put may patch that text instead of building a new one.
  struct Case {
    const char* what;
    std::vector<SessionRuntimeBundleMeta> before;
    SessionRuntimeBundleMeta put;
    std::size_t cap;
    bool kept_is_theirs;
    bool in_place;
  };
  const std::vector<SessionRuntimeBundleMeta> three = {entry("a", "10", "x"), entry("b", "11", "größe ✓"),
                                                       entry("c", "12", "\"quoted\"\nline")};
  const std::vector<Case> cases = {
      {"the last moves on", three, entry("c", "13", "longer than it was before"), 5, true, true},
      {"the last moves on, shorter", three, entry("c", "13", ""), 5, true, true},
      {"the only one moves on", {entry("a", "10", "x")}, entry("a", "11", "y"), 5, true, true},
      {"the last goes back before the others",
       {entry("a", "2026-01-01T00:00:00Z", "x"), entry("b", "2026-01-02T00:00:00Z", "y")},
       entry("b", "2025-12-31T00:00:00Z", "earlier"), 5, true, false},
      {"a middle one moves to the end", three, entry("a", "13", "x"), 5, true, false},
      {"a new one", three, entry("d", "13", "new"), 5, true, false},
      {"a new one over the cap", three, entry("d", "13", "new"), 3, true, false},
      {"a kept text not theirs", three, entry("c", "13", "z"), 5, false, false},
  };
  for (const Case& c : cases) {
    // When the caller says the text is not kept, no case may be patched in place, not even one
    // where the last entry stays last.
    for (const bool text_kept : {true, false}) {
      std::vector<SessionRuntimeBundleMeta> entries = c.before;
      std::vector<std::string> texts;
      for (const auto& each : entries) texts.push_back(index_entry_text(each));
      std::string text = session_runtime_bundle_index_text(SessionRuntimeBundleIndex{entries});
      // Spoils the last entry's key without changing the length, as both words have nine
      // characters with their quotes. A check of the size alone would still take the text for the
      // entries' own.
      if (!c.kept_is_theirs) text.replace(text.rfind("\"summary\""), 9, "\"summery\"");
      // The put overwrites text, so the old one is copied first to compare with what the put hands
      // back.
      const std::string before = text;
      auto put = put_index_entry_in_text(entries, texts, text, text_kept, c.put, c.cap, [](auto&, auto&) {});
      EXPECT_EQ(text, session_runtime_bundle_index_text(SessionRuntimeBundleIndex{entries})) << c.what;
      EXPECT_EQ(index_text_of(texts), text) << c.what;
      EXPECT_EQ(put.changed_from.has_value(), c.in_place && text_kept) << c.what;
      if (put.changed_from) {
        // After a patch the old text can be put together again: all up to changed_from is
        // untouched, and kept_tail holds what stood behind it.
        EXPECT_EQ(text.substr(0, *put.changed_from) + put.kept_tail, before) << c.what;
      } else {
        // Without a patch the old text comes back whole, also when it did not match the entries.
        EXPECT_EQ(put.kept_text, before) << c.what;
      }
      // The added one counts the put as a new entry. That fits the case with cap 3, where 3 + 1
      // pushes one out; the cases that replace an entry have a cap of 5, which their sum does not
      // exceed.
      EXPECT_EQ(put.pushed_out.size(), c.before.size() + 1 > c.cap ? 1u : 0u) << c.what;
    }
  }
}

// Through the saves: after every save of several sessions, one of them saved again
// with another first message, both index files hold exactly what printing their own
// content whole gives.
class SessionIndexFiles : public SessionRuntimeTest {};

TEST_F(SessionIndexFiles, EverySaveLeavesIndexesPrintedAsWholeIndexesAre) {
  const auto message = [](std::string role, std::string content) {
    return Json{{"role", std::move(role)}, {"content", std::move(content)}};
  };
  // Reads each file, parses it and prints the result whole, which must give the same bytes. A
  // failed ASSERT leaves just this lambda, and the test goes on with its next step.
  const auto check_files = [&](const std::string& when) {
    const std::string bundles = read_file(bundle_dir() / "index.json");
    auto bundle_index = read_session_runtime_bundle_index(bundles);
    ASSERT_TRUE(bundle_index) << when;
    EXPECT_EQ(bundles, session_runtime_bundle_index_text(*bundle_index)) << when;
    const std::string transcripts = read_file(transcript_dir() / "index.json");
    auto transcript_index = read_session_transcript_file_index(transcripts);
    ASSERT_TRUE(transcript_index) << when;
    EXPECT_EQ(transcripts, session_transcript_file_index_text(*transcript_index)) << when;
  };
  // The message ends up in the index entries, so its quotes, line break, tab and non-ASCII sign go
  // through the escaping there.
  std::vector<Json> first = {message("user", "Hello \"there\"\n\tand ✓")};
  for (const char* id : {"s1", "s2", "s3"}) {
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", std::nullopt, first));
    check_files(std::string("first save of ") + id);
  }
  first.push_back(message("assistant", "Answer"));
  // s1 was saved first, so this changes an entry that has others behind it, and gives it a model
  // it did not have.
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", std::string("m"), first));
  check_files("s1 saved again with one more message");
  // Gives s2 a title, to show below that the summary still comes from the first message.
  ASSERT_TRUE(persistence::with_store_mut(state(), [](store::AppStore& store) {
    store::ChatSessionRecord session;
    session.id = "s2";
    session.title = "A title ünïcode";
    store.chat_sessions.push_back(session);
  }));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s2", "chat", "team", std::nullopt,
                                           {message("user", "another first message")}));
  check_files("s2 saved with a new title and first message");
  auto entries = read_session_runtime_bundle_index(read_file(bundle_dir() / "index.json"));
  ASSERT_TRUE(entries);
  // Five saves over three sessions leave three entries: saving again replaces a session's entry,
  // and the latest save stands last.
  ASSERT_EQ(entries->sessions.size(), 3u);
  EXPECT_EQ(entries->sessions.back().session_id, "s2");
  EXPECT_EQ(entries->sessions.back().summary, "another first message");
  EXPECT_EQ(entries->sessions.back().runtime_mode, "team");
  ASSERT_TRUE(remove_session_bundle(state(), "s3"));
  check_files("s3 removed");
}

// The indexes are changed where they are kept only while their files are as this process
// wrote them: an entry another writer changed in the file meanwhile stays as it wrote it.
TEST_F(SessionIndexFiles, AnotherWritersChangeToAnIndexIsKeptByTheNextSave) {
  const std::vector<Json> first = {Json{{"role", "user"}, {"content", "Hello"}}};
  for (const char* id : {"s1", "s2"}) {
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", std::nullopt, first));
  }
  // Replaces the first match in the file. Both sessions have the same summary, so the edit lands
  // on s1, whose entry stands first.
  const auto edit_summary = [&](const std::filesystem::path& file, const std::string& from, const std::string& to) {
    std::string text = read_file(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file;
    text.replace(at, from.size(), to);
    write_file(file, text);
  };
  // One edit keeps the file's size, the other does not.
  edit_summary(bundle_dir() / "index.json", "\"summary\": \"Hello\"", "\"summary\": \"Edit!\"");
  // This text is 11 characters longer than the one it replaces, while "Edit!" is as long as
  // "Hello" and so cannot be noticed by the file's size.
  edit_summary(transcript_dir() / "index.json", "\"summary\": \"Hello\"", "\"summary\": \"Edited elsewhere\"");
  // Saves the other session, so the entry of s1 is merely carried along. Were it taken from what
  // the process remembers, its summary would be "Hello" again.
  ASSERT_TRUE(save_session_bundle_messages(state(), "s2", "openai", "default", std::nullopt, first));

  auto bundles = read_session_runtime_bundle_index(read_file(bundle_dir() / "index.json"));
  ASSERT_TRUE(bundles);
  ASSERT_EQ(bundles->sessions.size(), 2u);
  EXPECT_EQ(bundles->sessions[0].session_id, "s1");
  EXPECT_EQ(bundles->sessions[0].summary, "Edit!");
  // The file with the foreign edit in it must still be laid out as a whole print would be.
  EXPECT_EQ(read_file(bundle_dir() / "index.json"), session_runtime_bundle_index_text(*bundles));
  auto transcripts = read_session_transcript_file_index(read_file(transcript_dir() / "index.json"));
  ASSERT_TRUE(transcripts);
  ASSERT_EQ(transcripts->sessions.size(), 2u);
  EXPECT_EQ(transcripts->sessions[0].session_id, "s1");
  EXPECT_EQ(transcripts->sessions[0].summary, "Edited elsewhere");
  EXPECT_EQ(read_file(transcript_dir() / "index.json"), session_transcript_file_index_text(*transcripts));
}

}  // namespace
}  // namespace vantor::session_runtime
