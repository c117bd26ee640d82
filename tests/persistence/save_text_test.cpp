// The save writes its files' text straight from the records; these pin that the bytes
// are exactly those of the library's dump of the same records' trees.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/session_artifacts.h"
#include "persistence/session_file.h"
#include "persistence/session_index.h"
#include "persistence_test_support.h"
#include "record_io/codec.h"

namespace vantor::persistence {
namespace {

using test::make_checkpoint;
using test::make_context;
using test::make_message;
using test::make_session;

// Texts the escaping must treat exactly as the library does: quotes, backslashes,
// every kind of control character, DEL, multi-byte UTF-8 and broken UTF-8 (overlong,
// surrogate, cut short, a lone continuation byte).
const std::vector<std::string>& awkward_texts() {
  // One list, built on the first call and returned by reference. Its order matters, because the
  // index test below takes element 3, the text with an embedded NUL, as a title.
  static const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      std::string("nul \0 bell \a bs \b tab \t nl \n vt \v ff \f cr \r esc \x1b us \x1f del \x7f", 48),
      "会话 ünïcödé 😀 \xe2\x80\xa8",
      "overlong \xc0\xaf end",
      "surrogate \xed\xa0\x80 end",
      "cut short \xe4\xbd",
      "lone \x80 continuation",
  };
  return texts;
}

// Puts the text at two depths, under zeta and under nested.k.deep, among values whose written form
// is easy to get wrong: a negative zero that has to keep its sign, a huge float, empty containers,
// and 18446744073709551615, which does not fit a signed 64-bit integer. The keys are not in
// alphabetical order, so a difference in key order between the two writers would show.
Json awkward_value(const std::string& text) {
  return Json{{"zeta", text},
              {"alpha", Json::array({1, -2, 1.5, 1e300, -0.0, 0.1, true, nullptr, Json::object(), Json::array()})},
              {"nested", Json{{"k", Json{{"deep", text}}}, {"empty", Json::object()}}},
              {"big", std::numeric_limits<std::uint64_t>::max()}};
}

PersistedSessionArtifacts awkward_group() {
  PersistedSessionArtifacts group;
  group.session_id = "session-1";
  group.updated_at = "1700000000000";
  int n = 0;
  for (const auto& text : awkward_texts()) {
    auto message = make_message("m" + std::to_string(n++), group.session_id);
    message.content = text;
    message.metadata = awkward_value(text);
    // n has already been raised for the id, so this holds for m0, m2, m4 and so on; the messages
    // between them keep the display_content they were made with.
    if (n % 2) message.display_content = text;
    group.chat_messages.push_back(message);
  }
  auto checkpoint = make_checkpoint("c1", group.session_id);
  checkpoint.payload = awkward_value("p");
  group.session_checkpoints.push_back(checkpoint);
  group.session_checkpoints.push_back(make_checkpoint("c2", group.session_id));
  // The edge values here are a negative count and a payload that is an empty array rather than
  // null. The transcript list gets no record, so the group also covers an empty list beside full
  // ones.
  runtime_records::SessionToolResultRecord result;
  result.id = "t1";
  result.session_id = group.session_id;
  result.result_text = "out\n";
  result.original_chars = -5;
  result.payload = Json::array();
  group.session_tool_results.push_back(result);
  return group;
}

TEST(SaveText, MatchesTheLibraryDumpCompactAndPretty) {
  const PersistedSessionArtifacts group = awkward_group();
  // Both sides start from the same records: to_text writes them directly, while to_ordered builds
  // a tree for the library to dump. Leaving out the indent gives the compact form.
  EXPECT_EQ(record_io::to_text(group, 2), dump_pretty(record_io::to_ordered(group)));
  EXPECT_EQ(record_io::to_text(group), dump_compact(record_io::to_ordered(group)));

  PersistedSessionArtifacts empty;
  EXPECT_EQ(record_io::to_text(empty, 2), dump_pretty(record_io::to_ordered(empty)));

  SessionIndexEntry entry;
  entry.id = "a\"b";
  entry.title = awkward_texts()[3];
  entry.metadata = awkward_value("w");
  entry.archived_at = 12;
  // The default entry beside the filled one covers fields that were never set.
  std::vector<SessionIndexEntry> entries = {entry, SessionIndexEntry{}};
  EXPECT_EQ(record_io::to_text(entries, 2), dump_pretty(record_io::to_ordered(entries)));
  // Checked against a literal, so the empty list stays on one line whatever the library's dump
  // does.
  EXPECT_EQ(record_io::to_text(std::vector<SessionIndexEntry>{}, 2), "[]");
}

// An artifact file put together from the kept texts of its records is the file the
// whole group's text would be, with lists full and empty.
TEST(SaveText, ArtifactTextFromRecordTextsMatchesTheGroupText) {
  PersistedSessionArtifacts group = awkward_group();
  // awkward_group has no transcript records, so one is added to fill all four lists.
  runtime_records::SessionTranscriptRecord transcript;
  transcript.id = "r1";
  transcript.session_id = group.session_id;
  transcript.payload = awkward_value("r");
  group.session_transcript_records.push_back(transcript);
  // Three cases: every list filled, only the transcripts empty, and a default group with nothing
  // in it.
  for (const PersistedSessionArtifacts& case_group : {group, awkward_group(), PersistedSessionArtifacts{}}) {
    // The position in the array is what tells the lists apart: 0 messages, 1 transcripts, 2
    // checkpoints, 3 tool results. Swapping two of them would put records under the wrong key.
    std::array<std::vector<std::string>, 4> texts;
    for (const auto& r : case_group.chat_messages) texts[0].push_back(artifact_element_text(r));
    for (const auto& r : case_group.session_transcript_records) texts[1].push_back(artifact_element_text(r));
    for (const auto& r : case_group.session_checkpoints) texts[2].push_back(artifact_element_text(r));
    for (const auto& r : case_group.session_tool_results) texts[3].push_back(artifact_element_text(r));
    EXPECT_EQ(artifact_text_from_elements(case_group.session_id, case_group.updated_at, texts),
              record_io::to_text(case_group, 2));
  }
}

TEST(SaveText, SessionFileLinesMatchTheLineObjects) {
  const PersistedSessionArtifacts group = awkward_group();
  auto session = make_session("session-1");
  session.metadata = awkward_value("s");
  // The default checkpoint covers a record with nothing filled in.
  std::vector<SessionFileEntry> entries = {session, make_context("session-1"),
                                           runtime_records::SessionCheckpointRecord{}};
  for (const auto& message : group.chat_messages) entries.emplace_back(message);
  for (const auto& result : group.session_tool_results) entries.emplace_back(result);
  for (const auto& entry : entries) {
    std::string line;
    append_session_file_line(line, entry);
    // The appended text includes the line's final newline, which the dump of the line object does
    // not have.
    EXPECT_EQ(line, dump_compact(session_file_line_json(entry)) + "\n");
  }
}

}  // namespace
}  // namespace vantor::persistence
