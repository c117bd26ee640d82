// A save after one round of a long session costs what the round added: a round goes to
// the bundle's journal, as does the answer after it, and the journal is folded into a
// bundle text that is the same as a whole rewrite would give, an outside change or an edited message falls back
// to the whole rewrite, and the saves of one-round changes write less than rewriting
// the whole bundle each round.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "session_runtime/bundles.h"
#include "persistence/record_journal.h"
#include "session_runtime/runtime_files.h"
#include "session_runtime/session_files.h"
#include "session_runtime/transcripts.h"
#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

namespace fs = std::filesystem;

class BundleSaveCost : public testing::SessionRuntimeTest {
 protected:
  // The bundle file alone: a whole bundle whose text is a whole rewrite of what it reads as.
  // Where the journal's records end: after its last line feed (zeros may follow).
  static std::size_t records_end(const fs::path& journal) { return read_file(journal).rfind('\n') + 1; }
  static void expect_whole_file(const fs::path& bundle) {
    auto alone = read_session_runtime_bundle(read_file(bundle));
    ASSERT_TRUE(alone) << read_file(bundle);
    EXPECT_EQ(read_file(bundle), session_runtime_bundle_text(*alone));
    EXPECT_EQ(alone->message_count, static_cast<std::int64_t>(alone->messages.size()));
  }
};

Json text_message(const std::string& role, const std::string& content) {
  return Json{{"role", role}, {"content", content}};
}

std::vector<Json> long_history(std::size_t count) {
  std::vector<Json> messages;
  for (std::size_t i = 0; i < count; ++i) {
    messages.push_back(text_message(i % 2 == 0 ? "user" : "assistant",
                                    "message " + std::to_string(i) + " " + std::string(300, 'x')));
  }
  return messages;
}

// The bundle file as a whole rewrite of exactly these messages writes it.
std::string whole_rewrite_text(const SessionRuntimeBundle& read_back, const std::vector<Json>& messages) {
  SessionRuntimeBundle expected = read_back;
  expected.messages = messages;
  return session_runtime_bundle_text(expected);
}

std::vector<Json> transcript_messages(const AppState& state, const std::string& id) {
  std::vector<Json> messages;
  auto entries = load_transcript_entries(state, id);
  EXPECT_TRUE(entries) << entries.error();
  for (auto& entry : *entries) {
    if (auto* message = std::get_if<TranscriptMessageEntry>(&entry)) messages.push_back(message->message);
  }
  return messages;
}

TEST_F(BundleSaveCost, AppendedRoundsWriteTheSameTextAsAWholeRewrite) {
  const fs::path bundle = bundle_dir() / "s1.json";
  // Messages of every shape the writer's pretty form has to match.
  std::vector<Json> messages{text_message("user", "首个问题 \"quoted\"\n\ttabbed")};
  const std::vector<Json> rounds{
      Json{{"role", "assistant"}, {"content", nullptr},
           {"tool_calls", Json::array({Json{{"id", "c1"}, {"function", {{"name", "Read"}, {"arguments", "{}"}}}}})}},
      Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", Json::array()}, {"extra", Json::object()}},
      Json{{"z", 1}, {"a", -2.5}, {"m", Json::array({1, Json::array({true, false}), Json{{"k", "v"}}})}},
      Json("a bare string"),
      Json(42),
  };
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "m", messages));
  const std::string before_rounds = read_file(bundle);
  for (const Json& round : rounds) {
    messages.push_back(round);
    ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "m", messages));
    auto read_back = load_session_runtime_bundle(state(), "s1");
    ASSERT_TRUE(read_back && read_back->has_value());
    EXPECT_EQ((*read_back)->messages, messages);
    EXPECT_EQ((*read_back)->message_count, static_cast<std::int64_t>(messages.size()));
    // The rounds are the journal's: the file stays the whole bundle it was.
    EXPECT_EQ(read_file(bundle), before_rounds);
    EXPECT_TRUE(fs::exists(persistence::record_journal_path(bundle)));
  }
  // The answer after them is a record too.
  messages.push_back(text_message("assistant", "the answer"));
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "m", messages));
  EXPECT_EQ(read_file(bundle), before_rounds);
  // The rounds that fill the journal (64 messages for so short a file) fold it in: the
  // file is then the whole rewrite of every message, and the journal is gone.
  std::size_t journalled = rounds.size() + 1;
  while (read_file(bundle) == before_rounds) {
    ASSERT_LE(journalled, 64u);
    messages.push_back(rounds[journalled % rounds.size()]);
    ++journalled;
    ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "m", messages));
  }
  EXPECT_EQ(journalled, 65u);
  auto read_back = load_session_runtime_bundle(state(), "s1");
  ASSERT_TRUE(read_back && read_back->has_value());
  EXPECT_EQ((*read_back)->messages, messages);
  EXPECT_EQ(read_file(bundle), whole_rewrite_text(**read_back, messages));
  EXPECT_FALSE(fs::exists(persistence::record_journal_path(bundle)));
  EXPECT_EQ(transcript_messages(state(), "s1"), messages);
  auto index = load_session_runtime_bundle_index(state());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->sessions.size(), 1u);
  EXPECT_EQ(index->sessions[0].message_count, static_cast<std::int64_t>(messages.size()));
}

// After appends, every other change of the list or of the file is written whole and right.
TEST_F(BundleSaveCost, ChangesOtherThanAppendsAreWrittenWhole) {
  struct Case {
    const char* name;
    void (*change)(std::vector<Json>& messages, const fs::path& bundle);
  };
  const Case cases[] = {
      {"an edited earlier message", [](std::vector<Json>& m, const fs::path&) { m[1]["content"] = "edited"; }},
      {"a removed message", [](std::vector<Json>& m, const fs::path&) { m.erase(m.begin() + 2); }},
      {"a shorter list (compaction)", [](std::vector<Json>& m, const fs::path&) { m.resize(2); }},
      {"an integer that became a float", [](std::vector<Json>& m, const fs::path&) { m[0]["n"] = 1.0; }},
      {"the file replaced from outside",
       [](std::vector<Json>& m, const fs::path& bundle) {
         auto text = read_file_or_missing(bundle);
         auto outside = read_session_runtime_bundle(**text);
         outside->messages.insert(outside->messages.begin(), text_message("user", "from outside"));
         write_file(bundle, session_runtime_bundle_text(*outside));
         m = outside->messages;
         m.push_back(text_message("assistant", "after the outside change"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("s-") + std::to_string(&c - cases);
    const fs::path bundle = bundle_dir() / (id + ".json");
    std::vector<Json> messages{Json{{"role", "user"}, {"content", "q"}, {"n", 1}}};
    for (int round = 0; round < 3; ++round) {
      messages.push_back(text_message("assistant", "round " + std::to_string(round)));
      ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "m", messages));
    }
    c.change(messages, bundle);
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "m", messages));
    auto changed = read_session_runtime_bundle(read_file(bundle));
    ASSERT_TRUE(changed);
    EXPECT_EQ(read_file(bundle), whole_rewrite_text(*changed, messages));
    // A round after the change goes to a journal that extends the changed file.
    messages.push_back(text_message("user", "and one more"));
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "m", messages));
    auto read_back = load_session_runtime_bundle(state(), id);
    ASSERT_TRUE(read_back && read_back->has_value());
    EXPECT_TRUE(std::equal(messages.begin(), messages.end(), (*read_back)->messages.begin(),
                           (*read_back)->messages.end(), runtime_messages_equal));
    expect_whole_file(bundle);
  }
}

// A journal as a crash or another program may leave it: what it adds to the bundle file
// is every whole record that extends that very file, in order, up to the first that does
// not; the file alone always reads, and the next save writes the session whole.
TEST_F(BundleSaveCost, AJournalAddsOnlyWholeRecordsThatExtendItsFile) {
  struct Case {
    const char* name;
    // Changes the journal (or the file) the three rounds left.
    void (*damage)(const fs::path& bundle, const fs::path& journal);
    std::size_t rounds_kept;
  };
  const Case cases[] = {
      {"as written", [](const fs::path&, const fs::path&) {}, 3},
      {"the last record cut short",
       [](const fs::path&, const fs::path& journal) { fs::resize_file(journal, records_end(journal) - 7); }, 2},
      {"the last record without its line feed",
       [](const fs::path&, const fs::path& journal) { fs::resize_file(journal, records_end(journal) - 1); }, 2},
      {"the last record's end in the zeros after it",
       [](const fs::path&, const fs::path& journal) {
         std::string text = read_file(journal);
         const std::size_t end = records_end(journal);
         std::fill(text.begin() + static_cast<std::ptrdiff_t>(end) - 5, text.begin() + static_cast<std::ptrdiff_t>(end),
                   '\0');
         write_file(journal, text);
       },
       2},
      {"a middle record damaged",
       [](const fs::path&, const fs::path& journal) {
         std::string text = read_file(journal);
         const std::size_t second = text.find('\n', text.find('\n') + 1) + 1;
         text[second] = 'x';
         write_file(journal, text);
       },
       1},
      {"a record that does not follow on",
       [](const fs::path&, const fs::path& journal) {
         std::string text = read_file(journal);
         const std::size_t at = text.rfind(R"({"from":)");
         text.replace(at, 9, R"({"from":9)");
         write_file(journal, text);
       },
       2},
      {"the file replaced since",
       [](const fs::path& bundle, const fs::path&) {
         auto alone = read_session_runtime_bundle(read_file(bundle));
         alone->updated_at = "elsewhere";
         write_file(bundle, session_runtime_bundle_text(*alone));
       },
       0},
      {"a journal of another file",
       [](const fs::path&, const fs::path& journal) {
         std::string text = read_file(journal);
         text.replace(0, text.find('\n'), persistence::record_journal_header("some other text"));
         write_file(journal, text);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("j-") + std::to_string(&c - cases);
    const fs::path bundle = bundle_dir() / (id + ".json");
    const fs::path journal = persistence::record_journal_path(bundle);
    std::vector<Json> messages{text_message("user", "q")};
    SavedMessageList saved;
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "m", messages, &saved));
    for (int round = 0; round < 3; ++round) {
      messages.push_back(Json{{"role", "tool"}, {"tool_call_id", "c" + std::to_string(round)}, {"content", "r"}});
      ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "m", messages, &saved));
    }
    ASSERT_TRUE(fs::exists(journal));
    c.damage(bundle, journal);

    auto read_back = read_session_bundle_file(bundle);
    ASSERT_TRUE(read_back && read_back->has_value()) << (read_back ? "" : read_back.error());
    const std::vector<Json> expected(messages.begin(), messages.begin() + 1 + static_cast<std::ptrdiff_t>(c.rounds_kept));
    EXPECT_EQ((*read_back)->messages, expected);
    EXPECT_EQ((*read_back)->message_count, static_cast<std::int64_t>(expected.size()));
    expect_whole_file(bundle);
    auto listed = load_session_bundle_messages(state(), id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, expected) << "the program's own reads see what is on disk";

    // The next round is saved from the caller's list: whole, with no journal left.
    messages.push_back(text_message("user", "next"));
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "m", messages, &saved));
    auto after = read_session_bundle_file(bundle);
    ASSERT_TRUE(after && after->has_value());
    EXPECT_EQ((*after)->messages, messages);
    if (c.rounds_kept != 3) {
      expect_whole_file(bundle);
      EXPECT_EQ(read_session_runtime_bundle(read_file(bundle))->messages, messages);
      EXPECT_FALSE(fs::exists(journal));
    }
  }
}

// A caller that only appends vouches for what its last save wrote; when anything else
// changed the session's files in between (another save with an edited old message, or
// a change from outside), its next save must still write the bundle whole and append to
// the transcript what an unvouched save appends: a twin session saved without vouching
// shows what that is.
TEST_F(BundleSaveCost, AVouchedSaveAfterAnotherChangeIsWrittenWhole) {
  struct Case {
    const char* name;
    void (*change)(const AppState& state, const std::string& id, const std::vector<Json>& messages);
  };
  const Case cases[] = {
      {"another save with an edited old message",
       [](const AppState& state, const std::string& id, const std::vector<Json>& messages) {
         std::vector<Json> edited = messages;
         edited[0]["content"] = "edited by another path";
         ASSERT_TRUE(save_session_bundle_messages(state, id, "openai", "default", "m", edited));
       }},
      {"another save that vouched for its own list",
       [](const AppState& state, const std::string& id, const std::vector<Json>& messages) {
         std::vector<Json> edited = messages;
         edited[1]["content"] = "edited by another path";
         SavedMessageList other;
         ASSERT_TRUE(save_session_bundle_messages(state, id, "openai", "default", "m", edited, &other));
         edited.push_back(text_message("assistant", "the other path's own round"));
         ASSERT_TRUE(save_session_bundle_messages(state, id, "openai", "default", "m", edited, &other));
       }},
      {"the bundle and the transcript changed from outside",
       [](const AppState& state, const std::string& id, const std::vector<Json>&) {
         auto bundle_path = session_runtime_bundle_path(state, id);
         auto outside = read_session_runtime_bundle(*read_file_or_missing(*bundle_path).value());
         outside->messages[0]["content"] = "edited from outside";
         write_file(*bundle_path, session_runtime_bundle_text(*outside));
         ASSERT_TRUE(append_transcript_entry(state, id,
                                             TranscriptMessageEntry{.entry_id = "outside",
                                                                    .session_id = id,
                                                                    .message = outside->messages[0],
                                                                    .created_at = "2026-01-01T00:00:00Z"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("v-") + std::to_string(&c - cases);
    const std::string twin = id + "-twin";
    std::vector<Json> messages{text_message("user", "q"), text_message("assistant", "a")};
    SavedMessageList saved;
    for (int round = 0; round < 3; ++round) {
      messages.push_back(text_message("tool", "round " + std::to_string(round)));
      ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "m", messages, &saved));
      ASSERT_TRUE(save_session_bundle_messages(state(), twin, "openai", "default", "m", messages));
    }
    EXPECT_EQ(saved.count, messages.size());
    c.change(state(), id, messages);
    c.change(state(), twin, messages);
    messages.push_back(text_message("assistant", "after the change"));
    ASSERT_TRUE(save_session_bundle_messages(state(), id, "openai", "default", "m", messages, &saved));
    ASSERT_TRUE(save_session_bundle_messages(state(), twin, "openai", "default", "m", messages));

    auto read_back = load_session_runtime_bundle(state(), id);
    ASSERT_TRUE(read_back && read_back->has_value());
    EXPECT_EQ(read_file(bundle_dir() / (id + ".json")), whole_rewrite_text(**read_back, messages));
    EXPECT_EQ((*read_back)->messages[0]["content"], "q");
    const std::vector<Json> written = transcript_messages(state(), id);
    const std::vector<Json> expected = transcript_messages(state(), twin);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin(), expected.end(), runtime_messages_equal))
        << Json(written).dump() << "\n" << Json(expected).dump();
  }
}

// The bytes this process has handed to write() so far.
std::int64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  ADD_FAILURE() << "/proc/self/io has no wchar line";
  return 0;
}

// Reloading and rewriting the whole 500-message bundle is what a save cost before; the
// saves of 21 rounds, with their transcript and both index entries, must write less than
// 21 rewrites of the bundle file alone. Weighed in bytes handed to the system, which a
// loaded machine cannot stretch: the journal a round appends to is folded into the
// bundle every so often, so single rounds differ by more than the rewrite costs.
TEST_F(BundleSaveCost, OneRoundOfALongSessionCostsLessThanRewritingTheBundle) {
  std::vector<Json> messages = long_history(500);
  ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "m", messages));
  auto path = session_runtime_bundle_path(state(), "s1");
  ASSERT_TRUE(path);
  std::int64_t round_saves = 0;
  std::int64_t whole_rewrites = 0;
  for (int round = 0; round < 21; ++round) {
    messages.push_back(text_message(round % 2 == 0 ? "tool" : "assistant", "round " + std::to_string(round)));
    std::int64_t start = bytes_written();
    ASSERT_TRUE(save_session_bundle_messages(state(), "s1", "openai", "default", "m", messages));
    round_saves += bytes_written() - start;

    // The peer, on a copy of the file so the session itself stays as the save left it.
    const fs::path copy = bundle_dir() / "peer-copy.json";
    write_file(copy, read_file(*path));
    auto text = read_utf8_file(copy);
    ASSERT_TRUE(text && text->has_value());
    auto bundle = read_session_runtime_bundle(**text);
    ASSERT_TRUE(bundle);
    bundle->messages = messages;
    const std::string rewritten = session_runtime_bundle_text(*bundle);
    start = bytes_written();
    ASSERT_TRUE(replace_file_text(copy, rewritten));
    whole_rewrites += bytes_written() - start;
  }
  RecordProperty("round_save_bytes", std::to_string(round_saves));
  RecordProperty("whole_rewrite_bytes", std::to_string(whole_rewrites));
  EXPECT_GT(whole_rewrites, 0);
  EXPECT_LT(round_saves, whole_rewrites) << "21 round saves wrote " << round_saves << " bytes, 21 whole bundle rewrites "
                                         << whole_rewrites;
}

}  // namespace
}  // namespace vantor::session_runtime
