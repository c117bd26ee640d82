/*
 * Checks that a compact boundary is appended to a session's transcript, naming the message entries
 * it preserves, and that the session's index entry is then marked. The tests put transcript
 * messages or saved bundles in place, append a boundary, and read back the last transcript entry
 * or the index. The transcript is written first, so a call that fails at the index can still have
 * added its boundary.
 */
#include "session_runtime/compact_boundary.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session_runtime/session_files.h"
#include "session_runtime/storage_names.h"
#include "session_runtime/transcript_index.h"
#include "session_runtime/transcripts.h"
#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

namespace fs = std::filesystem;
using testing::SessionRuntimeTest;

class CompactBoundary : public SessionRuntimeTest {
 protected:
  // The id doubles as the message body. A failed assertion ends only this helper, not the test
  // that called it.
  void append_message(std::string_view session, std::string id) {
    ASSERT_TRUE(append_transcript_entry(state(), session, TranscriptMessageEntry{id, std::string(session), Json(id), "1"}));
  }
  // Call it while the boundary is the newest entry: std::get throws when the last entry is of
  // another kind.
  TranscriptCompactBoundaryEntry last_boundary(std::string_view session) {
    auto entries = load_transcript_entries(state(), session);
    EXPECT_TRUE(entries && !entries->empty());
    return std::get<TranscriptCompactBoundaryEntry>(entries->back());
  }
};

TEST_F(CompactBoundary, NewTranscriptGetsAnEmptyBoundaryAndTheIndexIsWrittenAnyway) {
  store::AppStore store;
  ASSERT_TRUE(append_compact_boundary_entry(state(), store, "s", "summary"));
  auto boundary = last_boundary("s");
  EXPECT_TRUE(boundary.preserved_entry_ids.empty());
  EXPECT_EQ(boundary.preserved_message_count, 0);
  EXPECT_EQ(boundary.session_id, "s");
  EXPECT_TRUE(fs::exists(transcript_dir() / "index.json"));
  // The index file is written but has no entries, as no bundle was saved for "s" and a boundary
  // does not add the session itself.
  EXPECT_TRUE(load_session_transcript_file_index(state())->empty());
}

TEST_F(CompactBoundary, PreservesTheLastEightMessageEntries) {
  store::AppStore store;
  append_message("three", "a");
  ASSERT_TRUE(append_transcript_entry(state(), "three", testing::bare_metadata_entry("m", "three", "1")));
  append_message("three", "b");
  append_message("three", "c");
  ASSERT_TRUE(append_compact_boundary_entry(state(), store, "three", "x"));
  // The metadata entry between a and b is neither listed nor counted.
  EXPECT_EQ(last_boundary("three").preserved_entry_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(last_boundary("three").preserved_message_count, 3);

  for (int i = 1; i <= 20; ++i) {
    append_message("twenty", fmt::format("e{}", i));
    // An early boundary in the middle must not limit or shift what the late one preserves.
    if (i == 5) {
      ASSERT_TRUE(append_compact_boundary_entry(state(), store, "twenty", "early"));
    }
  }
  ASSERT_TRUE(append_compact_boundary_entry(state(), store, "twenty", "late"));
  std::vector<std::string> expected;
  // The last eight of twenty are e13 to e20.
  for (int i = 13; i <= 20; ++i) expected.push_back(fmt::format("e{}", i));
  EXPECT_EQ(last_boundary("twenty").preserved_entry_ids, expected);
  EXPECT_EQ(last_boundary("twenty").preserved_message_count, 8);

  append_message("dup", "same");
  append_message("dup", "same");
  ASSERT_TRUE(append_compact_boundary_entry(state(), store, "dup", "x"));
  // Entries are counted, not distinct ids.
  EXPECT_EQ(last_boundary("dup").preserved_message_count, 2);
}

TEST_F(CompactBoundary, MarksTheIndexEntryWithASnippet) {
  store::AppStore store;
  // Saving the bundles is what gives both sessions an entry in the transcript index.
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "d", std::nullopt,
                                           {Json{{"role", "user"}, {"content", "hi"}}}));
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-2", "openai", "d", std::nullopt, {}));
  const auto other_before = (*transcript_session_meta_by_id(state(), "session-2")).value();

  std::string summary;
  for (int i = 0; i < 20; ++i) summary += fmt::format("line {}", i) + "\n    ";
  // The loop builds 230 characters, 10 times 11 and 10 times 12, so this cuts to 200 and adds no
  // filler. The transcript keeps all of them, while the index gets the snippet limited to 80.
  summary.resize(200, 'z');
  ASSERT_TRUE(append_compact_boundary_entry(state(), store, "session-1", summary));
  EXPECT_EQ(last_boundary("session-1").summary, summary);
  auto marked = (*transcript_session_meta_by_id(state(), "session-1")).value();
  EXPECT_TRUE(marked.has_compaction);
  EXPECT_EQ(marked.summary, snippet(summary, 80));
  EXPECT_TRUE(marked.summary.ends_with("…"));
  EXPECT_EQ((*transcript_session_meta_by_id(state(), "session-2")).value(), other_before);

  // The next save keeps the flag because the transcript holds a boundary.
  ASSERT_TRUE(save_session_bundle_messages(state(), "session-1", "openai", "d", std::nullopt, {}));
  EXPECT_TRUE((*transcript_session_meta_by_id(state(), "session-1"))->has_compaction);
}

TEST_F(CompactBoundary, LatestWithoutBundlesFailsAfterTheBoundaryIsWritten) {
  store::AppStore store;
  // The transcript takes "latest" as a literal name; the error comes from looking for the newest
  // bundle afterwards, so the boundary stays.
  auto result = append_compact_boundary_entry(state(), store, "latest", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No session bundles found");
  EXPECT_EQ(last_boundary("latest").summary, "x");
}

}  // namespace
}  // namespace vantor::session_runtime
