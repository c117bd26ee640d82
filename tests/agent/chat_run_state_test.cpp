/*
 * Follows one chat session's run state through begin, streamed text, cancel and end, and checks
 * both the stored record and the trace lines written to the debug log. A cancel sets a flag that
 * updates leave alone and the next turn's begin clears, while a new attempt within the same turn
 * must respect it. The records sit behind a lock; once a callback has thrown while holding it,
 * changes report an error and the cancel query answers false.
 */
#include "agent/chat_run_state.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::agent {
namespace {

// Gives a test its own temporary home and state, so records and trace lines start empty.
struct Fixture {
  testing::TempHome home;
  // The store is seeded with debug_log_enabled because the trace checks read their lines from its
  // debug_logs.
  AppState state{home.root() / "Vantor" / "vantor-state.json", [] {
                   AppStore store;
                   store.settings = Json{{"debug_log_enabled", true}};
                   return store;
                 }()};

  // Returns a copy taken under the lock. The id must already have a record: at throws otherwise,
  // and a throw inside with breaks the lock for the rest of the test.
  runtime::types::ChatRuntimeStateRecord record(const std::string& id) {
    return *state.chat_runtime_states.with([&](auto& records) { return records.at(id); }, "");
  }
  // The run-state trace lines, oldest first, without their time stamps.
  std::vector<std::string> lines() {
    // The log is copied out first, then walked from its end, since the newest line is stored
    // first.
    auto logs = *persistence::with_store(state, [](const AppStore& s) { return s.debug_logs; });
    std::vector<std::string> out;
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
      // Cutting at the tag drops whatever stands before it, and lines without the tag are skipped.
      auto at = it->find("[runtime][state][chat]");
      if (at != std::string::npos) out.push_back(it->substr(at));
    }
    return out;
  }
};

TEST(ChatRunState, CancelBeginAndUpdateKeepTheFlagAsTheTurnExpects) {
  Fixture f;
  // No turn has begun for this session, so the cancel itself has to create the record, already
  // marked as not processing.
  ASSERT_TRUE(request_chat_runtime_cancel(f.state, "s1"));
  auto cancelled = f.record("s1");
  EXPECT_FALSE(cancelled.is_processing);
  EXPECT_TRUE(cancelled.cancel_requested);
  EXPECT_EQ(cancelled.error, "cancelled");
  EXPECT_TRUE(cancelled.partial_response.empty());
  EXPECT_TRUE(is_chat_runtime_cancel_requested(f.state, "s1"));
  // A session without a record answers no instead of failing.
  EXPECT_FALSE(is_chat_runtime_cancel_requested(f.state, "never-ran"));

  ASSERT_TRUE(update_chat_runtime_state(f.state, "s1", true, "partial", std::nullopt));
  EXPECT_TRUE(f.record("s1").cancel_requested);  // an update never clears it
  ASSERT_TRUE(begin_chat_runtime_state(f.state, "s1"));
  EXPECT_FALSE(f.record("s1").cancel_requested);
  EXPECT_TRUE(f.record("s1").is_processing);
}

TEST(ChatRunState, ARuntimeStartingInsideItsTurnKeepsAStopAskedSinceTheTurnBegan) {
  Fixture f;
  // No stop: the runtime's start is a begin, the text of an earlier attempt dropped.
  ASSERT_TRUE(begin_chat_runtime_state(f.state, "s"));
  // The arguments are the new fragment followed by the whole text so far; for a first fragment
  // both are the same.
  ASSERT_TRUE(append_chat_runtime_partial(f.state, "s", "半句", "半句"));
  ASSERT_TRUE(begin_chat_runtime_attempt(f.state, "s"));
  EXPECT_TRUE(f.record("s").is_processing);
  EXPECT_TRUE(f.record("s").partial_response.empty());
  EXPECT_EQ(f.lines().back(), "[runtime][state][chat] session=s processing=true cancel_requested=false error=none");

  // A stop after the turn began stands, its flag set for the runtime's requests too.
  ASSERT_TRUE(request_chat_runtime_cancel(f.state, "s"));
  // The number of lines is kept to show that an attempt which finds a stop standing leaves the
  // trace as it was.
  const std::size_t lines = f.lines().size();
  ASSERT_TRUE(begin_chat_runtime_attempt(f.state, "s"));
  EXPECT_TRUE(is_chat_runtime_cancel_requested(f.state, "s"));
  EXPECT_FALSE(f.record("s").is_processing);
  EXPECT_EQ(f.record("s").error, "cancelled");
  // The flag object is checked besides the record, since both must report the stop.
  EXPECT_TRUE(chat_runtime_stop_flag(f.state, "s")->stop_requested());
  EXPECT_EQ(f.lines().size(), lines);

  // The next turn's begin forgets it.
  ASSERT_TRUE(begin_chat_runtime_state(f.state, "s"));
  EXPECT_FALSE(is_chat_runtime_cancel_requested(f.state, "s"));
  EXPECT_FALSE(chat_runtime_stop_flag(f.state, "s")->stop_requested());
}

// A line is written when the text first appears, when the error changes or when processing
// changes; growing or replaced text alone adds none. Lines count characters, not bytes: the first
// text is six bytes in UTF-8 but is traced as 2.
TEST(ChatRunState, StreamingUpdatesTraceOnlyVisibleChanges) {
  Fixture f;
  ASSERT_TRUE(begin_chat_runtime_state(f.state, "s"));
  ASSERT_TRUE(update_chat_runtime_state(f.state, "s", true, "你好", std::nullopt));     // first text: line
  ASSERT_TRUE(update_chat_runtime_state(f.state, "s", true, "你好啊", std::nullopt));   // more text: none
  ASSERT_TRUE(update_chat_runtime_state(f.state, "s", true, "你好啊", std::string("e1")));  // error: line
  // The text shrinks from three characters to two without a line; the new count first shows in the
  // line for the end of processing.
  ASSERT_TRUE(update_chat_runtime_state(f.state, "s", true, "其他", std::string("e1")));    // none
  ASSERT_TRUE(update_chat_runtime_state(f.state, "s", false, "其他", std::string("e1")));   // flag: line
  EXPECT_EQ(f.lines(), (std::vector<std::string>{
                           "[runtime][state][chat] session=s processing=true cancel_requested=false error=none",
                           "[runtime][state][chat] session=s processing=true partial_chars=2 had_partial=true error=none",
                           "[runtime][state][chat] session=s processing=true partial_chars=3 had_partial=true error=e1",
                           "[runtime][state][chat] session=s processing=false partial_chars=2 had_partial=true error=e1",
                       }));
}

TEST(ChatRunState, TheEndOfATurnCountsTheCharactersOfTheTextItEndsWith) {
  // The count kept while the fragments came must be what counting the whole text gives,
  // also where a fragment begins inside a character or the text holds broken bytes; an
  // end that passes another text is counted anew.
  struct Case {
    std::vector<std::string> fragments;
    std::string final_text;  // empty: the streamed text itself
  };
  // The first row streams five characters whole. The second and third split U+4F60 between
  // fragments, so its bytes must count as one character once joined: three in all with "a" and
  // "b". The sixth streams six characters but ends with another text of four, so the running count
  // may not be reused. The last starts with an empty fragment and must end at one.
  const Case cases[] = {
      {{"ab", "\u4f60", "\u597dc"}, ""},
      {{"a", "\xE4\xBD", "\xA0" "b"}, ""},
      {{"a\xE4\xBD", "\xA0", "b"}, ""},
      {{"a\xE4", "b", "\xBD"}, ""},
      {{"a\xFF", "b", "\xF0\x9F\x98\x80"}, ""},
      {{"abc", "def"}, "\u4f60abc"},
      {{"", "x"}, ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::string so_far;
    ASSERT_TRUE(begin_chat_runtime_state(f.state, "s"));
    for (const std::string& fragment : c.fragments) {
      // The running text has to include the fragment before the call, which expects both.
      so_far += fragment;
      ASSERT_TRUE(append_chat_runtime_partial(f.state, "s", fragment, so_far));
    }
    const std::string final_text = c.final_text.empty() ? so_far : c.final_text;
    SCOPED_TRACE(::testing::PrintToString(final_text));
    ASSERT_TRUE(update_chat_runtime_state(f.state, "s", false, final_text, std::nullopt));
    // The expected number comes from counting the finished text in one go, so the running count is
    // compared with a full one even where bytes are broken.
    EXPECT_EQ(f.lines().back(), "[runtime][state][chat] session=s processing=false partial_chars=" +
                                    std::to_string(char_count(final_text)) + " had_partial=true error=none");
  }
}

TEST(ChatRunState, ABrokenLockFailsChangesAndAnswersNoCancel) {
  Fixture f;
  // The cancel is stored before the lock breaks, so the later "no" comes from the lock and not
  // from a missing request.
  ASSERT_TRUE(request_chat_runtime_cancel(f.state, "s"));
  // An exception leaving the callback is passed on to the caller and marks the lock as broken for
  // later calls.
  EXPECT_THROW((void)f.state.chat_runtime_states.with([](auto&) { throw std::runtime_error("boom"); }, ""),
               std::runtime_error);
  EXPECT_FALSE(is_chat_runtime_cancel_requested(f.state, "s"));
  // Begin, update and cancel hand the broken lock back as an error result and do not throw.
  EXPECT_EQ(begin_chat_runtime_state(f.state, "s").error(), "chat runtime state lock 已损坏");
  EXPECT_EQ(update_chat_runtime_state(f.state, "s", false, "", std::nullopt).error(), "chat runtime state lock 已损坏");
  EXPECT_EQ(request_chat_runtime_cancel(f.state, "s").error(), "chat runtime state lock 已损坏");
}

}  // namespace
}  // namespace vantor::agent
