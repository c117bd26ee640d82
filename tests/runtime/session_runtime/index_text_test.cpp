/*
 * Checks that an index assembled from kept entry texts is byte for byte the text of the same index
 * printed whole. The first test calls index_text_reusing directly: one call without kept texts
 * fills them, and later calls reuse them against changed entries. The second goes through real
 * saves and a removal, reading both index files back after each step and printing their parsed
 * content again. Kept texts belong to the entries they were made from, so the two are passed
 * together.
 */
#include "runtime/session_runtime/index_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "runtime/session_runtime/bundle_records.h"
#include "runtime/session_runtime/bundles.h"
#include "runtime/session_runtime/session_files.h"
#include "runtime/session_runtime/transcript_index.h"
#include "session_runtime_fixture.h"

namespace vantor::runtime::session_runtime {
namespace {

using testing::SessionRuntimeTest;

// Builds an entry whose other fields are fixed, so that entries differ just where a case says so.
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
  const SessionRuntimeBundleIndex before{{entry("a", "10", "first \"quoted\"\nline"), entry("b", "11", "größe ✓"),
                                          entry("c", "12", "", std::string("gpt"))}};
  struct Case {
    const char* what;
    SessionRuntimeBundleIndex after;
  };
  // Shaped like a repeated save: rotating a, b, c by one gives b, c, a, and then a gets a new time
  // and count. No entry stays at its old position, so reuse by position alone would give wrong
  // text.
  SessionRuntimeBundleIndex moved = before;
  std::rotate(moved.sessions.begin(), moved.sessions.begin() + 1, moved.sessions.end());
  moved.sessions.back().updated_at = "13";
  moved.sessions.back().message_count = 9;
  // The id, position and updated_at stay the same and only the summary differs, so a comparison of
  // id and time alone would bring back the old text.
  SessionRuntimeBundleIndex renamed = before;
  renamed.sessions[1].summary = "another summary";
  SessionRuntimeBundleIndex grown = before;
  grown.sessions.push_back(entry("d", "14", "new \\ one"));
  SessionRuntimeBundleIndex shrunk = before;
  shrunk.sessions.erase(shrunk.sessions.begin());
  const std::vector<Case> cases = {{"unchanged", before},      {"an entry moved to the end", moved},
                                   {"an entry edited", renamed}, {"an entry added", grown},
                                   {"an entry dropped", shrunk}, {"all dropped", {}}};

  // With no earlier entries or texts there is nothing to reuse, so this call prints each entry and
  // leaves its text here for the cases below.
  std::vector<std::string> kept_texts;
  ASSERT_EQ(index_text_reusing<SessionRuntimeBundleMeta>(before.sessions, nullptr, nullptr, kept_texts),
            session_runtime_bundle_index_text(before));
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    EXPECT_EQ(index_text_reusing(c.after.sessions, &before.sessions, &kept_texts, texts),
              session_runtime_bundle_index_text(c.after))
        << c.what;
    // The new texts must line up one to one with the new entries, since such a list serves as the
    // kept texts of a later call.
    EXPECT_EQ(texts.size(), c.after.sessions.size()) << c.what;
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
  // Parsing a file and printing the result whole gives the expected bytes, so no expected text is
  // written out here. A failed ASSERT leaves just this lambda, and the test goes on with its next
  // step.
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
  std::vector<Json> first = {message("user", "Hello \"there\"\n\tand ✓")};
  for (const char* id : {"s1", "s2", "s3"}) {
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", std::nullopt, first));
    check_files(std::string("first save of ") + id);
  }
  first.push_back(message("assistant", "Answer"));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", std::string("m"), first));
  check_files("s1 saved again with one more message");
  // The stored title gives s2 a second possible source of text; the checks below show that the
  // bundle summary still comes from the first message.
  ASSERT_TRUE(persistence::with_store_mut(state(), [](AppStore& store) {
    ChatSessionRecord session;
    session.id = "s2";
    session.title = "A title ünïcode";
    store.chat_sessions.push_back(session);
  }));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s2", "chat", "team", std::nullopt,
                                           {message("user", "another first message")}));
  check_files("s2 saved with a new title and first message");
  auto entries = read_session_runtime_bundle_index(read_file(bundle_dir() / "index.json"));
  ASSERT_TRUE(entries);
  // Still three entries, with s2 at the back: saving a known session replaces its entry and moves
  // it to the end instead of adding another.
  ASSERT_EQ(entries->sessions.size(), 3u);
  EXPECT_EQ(entries->sessions.back().session_id, "s2");
  EXPECT_EQ(entries->sessions.back().summary, "another first message");
  EXPECT_EQ(entries->sessions.back().runtime_mode, "team");
  ASSERT_TRUE(remove_session_bundle(state(), "s3"));
  check_files("s3 removed");
}

}  // namespace
}  // namespace vantor::runtime::session_runtime
