#include "interactive_runtime_shared/chat_run_state.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime_shared {
namespace {

struct Fixture {
  testing::TempHome home;
  AppState state{home.root() / "Vantor" / "vantor-state.json", [] {
                   store::AppStore store;
                   store.settings = Json{{"debug_log_enabled", true}};
                   return store;
                 }()};

  runtime_records::ChatRuntimeStateRecord record(const std::string& id) {
    return *state.chat_runtime_states.with([&](auto& records) { return records.at(id); }, "");
  }
  // The run-state trace lines, oldest first, without their time stamps.
  std::vector<std::string> lines() {
    auto logs = *persistence::with_store(state, [](const store::AppStore& s) { return s.debug_logs; });
    std::vector<std::string> out;
    for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
      auto at = it->find("[runtime][state][chat]");
      if (at != std::string::npos) out.push_back(it->substr(at));
    }
    return out;
  }
};

TEST(ChatRunState, CancelBeginAndUpdateKeepTheFlagAsTheTurnExpects) {
  Fixture f;
  ASSERT_TRUE(request_chat_runtime_cancel(f.state, "s1"));
  auto cancelled = f.record("s1");
  EXPECT_FALSE(cancelled.is_processing);
  EXPECT_TRUE(cancelled.cancel_requested);
  EXPECT_EQ(cancelled.error, "cancelled");
  EXPECT_TRUE(cancelled.partial_response.empty());
  EXPECT_TRUE(is_chat_runtime_cancel_requested(f.state, "s1"));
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
  ASSERT_TRUE(append_chat_runtime_partial(f.state, "s", "半句", "半句"));
  ASSERT_TRUE(begin_chat_runtime_attempt(f.state, "s"));
  EXPECT_TRUE(f.record("s").is_processing);
  EXPECT_TRUE(f.record("s").partial_response.empty());
  EXPECT_EQ(f.lines().back(), "[runtime][state][chat] session=s processing=true cancel_requested=false error=none");

  // A stop after the turn began stands, its flag set for the runtime's requests too.
  ASSERT_TRUE(request_chat_runtime_cancel(f.state, "s"));
  const std::size_t lines = f.lines().size();
  ASSERT_TRUE(begin_chat_runtime_attempt(f.state, "s"));
  EXPECT_TRUE(is_chat_runtime_cancel_requested(f.state, "s"));
  EXPECT_FALSE(f.record("s").is_processing);
  EXPECT_EQ(f.record("s").error, "cancelled");
  EXPECT_TRUE(chat_runtime_stop_flag(f.state, "s")->stop_requested());
  EXPECT_EQ(f.lines().size(), lines);

  // The next turn's begin forgets it.
  ASSERT_TRUE(begin_chat_runtime_state(f.state, "s"));
  EXPECT_FALSE(is_chat_runtime_cancel_requested(f.state, "s"));
  EXPECT_FALSE(chat_runtime_stop_flag(f.state, "s")->stop_requested());
}

TEST(ChatRunState, AStopAskedWhileASendPreparesItsTurnStopsThatTurnAndNoOther) {
  const std::string begun = "[runtime][state][chat] session=s processing=true cancel_requested=false error=none";
  struct Case {
    const char* name;
    bool stop_before_mark;
    bool update_while_preparing;  // an earlier turn of the session ends meanwhile
    bool stop_while_preparing;
    bool stopped;
  };
  const Case cases[] = {
      {"no stop", false, false, false, false},
      {"a stop left from before", true, false, false, false},
      {"a stop while preparing", false, false, true, true},
      {"a stop from before and one while preparing", true, false, true, true},
      {"an earlier turn ends, then a stop", false, true, true, true},
      {"an earlier turn ends, no stop", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.stop_before_mark) ASSERT_TRUE(request_chat_runtime_cancel(f.state, "s"));
    {
      ChatSendMark mark(f.state, "s");
      if (c.update_while_preparing) ASSERT_TRUE(update_chat_runtime_state(f.state, "s", false, "旧", std::nullopt));
      if (c.stop_while_preparing) ASSERT_TRUE(request_chat_runtime_cancel(f.state, "s"));
      const std::vector<std::string> before = f.lines();
      ASSERT_TRUE(begin_chat_runtime_state(f.state, "s"));
      ASSERT_TRUE(begin_chat_runtime_attempt(f.state, "s"));
      const auto record = f.record("s");
      EXPECT_EQ(record.cancel_requested, c.stopped);
      EXPECT_EQ(record.is_processing, !c.stopped);
      EXPECT_EQ(record.error, c.stopped ? std::optional<std::string>("cancelled") : std::nullopt);
      EXPECT_EQ(chat_runtime_stop_flag(f.state, "s")->stop_requested(), c.stopped);
      // The mark writes no line; a turn that is not stopped writes its begin as always.
      std::vector<std::string> expected = before;
      if (!c.stopped) expected.insert(expected.end(), {begun, begun});
      EXPECT_EQ(f.lines(), expected);
    }
    // The mark was used up by the begin: the next turn starts afresh.
    ASSERT_TRUE(begin_chat_runtime_state(f.state, "s"));
    EXPECT_FALSE(is_chat_runtime_cancel_requested(f.state, "s"));
  }
}

TEST(ChatRunState, ASendThatEndsBeforeItsTurnBeginsLeavesNoMarkBehind) {
  Fixture f;
  // A session without a record has none again, also when a later send took over.
  { ChatSendMark mark(f.state, "new"); }
  EXPECT_EQ(*f.state.chat_runtime_states.with([](const auto& records) { return records.count("new"); }, ""), 0u);
  {
    ChatSendMark first(f.state, "new");
    ChatSendMark second(f.state, "new");
  }
  EXPECT_EQ(*f.state.chat_runtime_states.with([](const auto& records) { return records.count("new"); }, ""), 0u);
  // A stop asked meanwhile stays shown; the next turn of the session is not stopped by it.
  {
    ChatSendMark mark(f.state, "stopped");
    ASSERT_TRUE(request_chat_runtime_cancel(f.state, "stopped"));
  }
  EXPECT_EQ(f.record("stopped").error, "cancelled");
  ASSERT_TRUE(begin_chat_runtime_state(f.state, "stopped"));
  EXPECT_FALSE(is_chat_runtime_cancel_requested(f.state, "stopped"));
  // A session that ran a turn keeps its record, and a stop after the mark went counts
  // for no later turn.
  ASSERT_TRUE(update_chat_runtime_state(f.state, "ran", false, "答", std::nullopt));
  { ChatSendMark mark(f.state, "ran"); }
  EXPECT_EQ(f.record("ran").partial_response, "答");
  ASSERT_TRUE(request_chat_runtime_cancel(f.state, "ran"));
  ASSERT_TRUE(begin_chat_runtime_state(f.state, "ran"));
  EXPECT_FALSE(is_chat_runtime_cancel_requested(f.state, "ran"));
}

TEST(ChatRunState, StreamingUpdatesTraceOnlyVisibleChanges) {
  Fixture f;
  ASSERT_TRUE(begin_chat_runtime_state(f.state, "s"));
  ASSERT_TRUE(update_chat_runtime_state(f.state, "s", true, "你好", std::nullopt));     // first text: line
  ASSERT_TRUE(update_chat_runtime_state(f.state, "s", true, "你好啊", std::nullopt));   // more text: none
  ASSERT_TRUE(update_chat_runtime_state(f.state, "s", true, "你好啊", std::string("e1")));  // error: line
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
      so_far += fragment;
      ASSERT_TRUE(append_chat_runtime_partial(f.state, "s", fragment, so_far));
    }
    const std::string final_text = c.final_text.empty() ? so_far : c.final_text;
    SCOPED_TRACE(::testing::PrintToString(final_text));
    ASSERT_TRUE(update_chat_runtime_state(f.state, "s", false, final_text, std::nullopt));
    EXPECT_EQ(f.lines().back(), "[runtime][state][chat] session=s processing=false partial_chars=" +
                                    std::to_string(char_count(final_text)) + " had_partial=true error=none");
  }
}

TEST(ChatRunState, ABrokenLockFailsChangesAndAnswersNoCancel) {
  Fixture f;
  ASSERT_TRUE(request_chat_runtime_cancel(f.state, "s"));
  EXPECT_THROW((void)f.state.chat_runtime_states.with([](auto&) { throw std::runtime_error("boom"); }, ""),
               std::runtime_error);
  EXPECT_FALSE(is_chat_runtime_cancel_requested(f.state, "s"));
  EXPECT_EQ(begin_chat_runtime_state(f.state, "s").error().message(), "chat runtime state lock 已损坏");
  EXPECT_EQ(update_chat_runtime_state(f.state, "s", false, "", std::nullopt).error().message(), "chat runtime state lock 已损坏");
  EXPECT_EQ(request_chat_runtime_cancel(f.state, "s").error().message(), "chat runtime state lock 已损坏");
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
