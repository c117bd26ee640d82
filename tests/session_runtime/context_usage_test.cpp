/*
 * Checks the token accounting of one chat session and the record that folds its older messages
 * into a summary. Small builders put messages and context records straight into an AppStore, which
 * is then handed to the functions under test. An update call both returns the record and changes
 * the store, so the tests that make several such calls depend on their order. The usage, context
 * and summary readers work from the same messages and records. The last test measures the parts of
 * a prompt in a runtime bundle summary.
 */
#include "session_runtime/context_usage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "runtime_records/context_bundle.h"

namespace vantor::session_runtime {
namespace {

// Message i is the user's when i is even, and its content is one letter repeated, 'a' for m0 and
// 'b' for m1, so an expected text tells which message it came from. Times start at 100, so up to
// 900 messages have three digits and sort alike as text and as numbers.
store::AppStore store_with(std::size_t count, std::size_t chars_each = 10, std::string session = "s") {
  store::AppStore store;
  for (std::size_t i = 0; i < count; ++i) {
    store::ChatMessageRecord m;
    m.id = fmt::format("m{}", i);
    m.session_id = session;
    m.role = i % 2 == 0 ? "user" : "assistant";
    m.content = std::string(chars_each, static_cast<char>('a' + i % 26));
    m.created_at = std::to_string(100 + i);
    store.chat_messages.push_back(m);
  }
  return store;
}

store::ChatMessageRecord chat(std::string id, std::string role, std::string content, std::string created_at) {
  store::ChatMessageRecord m;
  m.id = std::move(id);
  m.session_id = "s";
  m.role = std::move(role);
  m.content = std::move(content);
  m.created_at = std::move(created_at);
  return m;
}

// summary_chars is set apart from the summary's own length, so a test can tell which of the two a
// reader uses.
store::ChatSessionContextRecord context_record(std::string summary, std::int64_t compacted = 0, std::int64_t rounds = 0,
                                        std::int64_t summary_chars = 0, std::string updated_at = "") {
  store::ChatSessionContextRecord record;
  record.session_id = "s";
  record.summary = std::move(summary);
  record.compacted_message_count = compacted;
  record.compact_rounds = rounds;
  record.summary_chars = summary_chars;
  record.updated_at = std::move(updated_at);
  return record;
}

TEST(CompactTarget, SettingForms) {
  struct Case {
    Json setting;
    std::int64_t target;
  };
  // A whole number, also as a string with spaces around it or a plus sign, is taken and raised to
  // at least 16000, so 5000 and -4 both give 16000. What is no whole number in the signed 64-bit
  // range, such as "20k", 20000.5 or 18446744073709551615, gives the default of 256000.
  const Case cases[] = {{Json(" 20000 "), 20000}, {Json(5000), 16000},        {Json("20k"), 256000},
                        {Json(20000.5), 256000}, {Json(nullptr), 256000},     {Json("+30000"), 30000},
                        {Json(-4), 16000},       {Json(18446744073709551615ull), 256000},
                        {Json(999999999), 999999999}};
  for (const auto& c : cases) {
    store::AppStore store;
    store.settings = Json{{"kestrix_compact_target_tokens", c.setting}};
    EXPECT_EQ(session_compact_target_tokens(store), c.target) << c.setting.dump();
  }
  EXPECT_EQ(session_compact_target_tokens(store::AppStore{}), 256000);
}

TEST(TokenEstimate, RoundsUpAndClamps) {
  EXPECT_EQ(estimate_tokens_for_chars(0), 0);
  EXPECT_EQ(estimate_tokens_for_chars(3), 1);
  EXPECT_EQ(estimate_tokens_for_chars(8), 2);
  // 2^64 - 1 divided by 4 and rounded up is 2^62. Adding 3 before the division would wrap around
  // and give 0.
  EXPECT_EQ(estimate_tokens_for_chars(UINT64_MAX), 4611686018427387904);
  store::AppStore store = store_with(0);
  // Characters count, not bytes: 1 + 2 characters give 1 token, where the 7 UTF-8 bytes would give
  // 2.
  store.chat_messages = {chat("a", "user", "x", "1"), chat("b", "assistant", "你好", "2")};
  EXPECT_EQ(session_context_usage_value(store, "s")["estimatedTotalTokens"], 1);
}

TEST(ContextRecordUpdate, Thresholds) {
  {
    store::AppStore store = store_with(11, 100000);  // far above the target, but too few messages
    EXPECT_FALSE(update_session_context_record(store, "s", "auto", false));
  }
  {
    store::AppStore store = store_with(12, 10);
    // Twelve messages are enough for an automatic pass, but their 120 characters are just 30
    // tokens.
    store.settings = Json{{"kestrix_compact_target_tokens", 16000}};
    EXPECT_FALSE(update_session_context_record(store, "s", "auto", false));
    store.chat_messages[0].content = std::string(64000 - 110, 'x');  // 12 messages, exactly 16000 tokens
    // Reaching the target is enough, it need not be passed: 63890 + 11 * 10 characters make 64000,
    // a quarter of which is 16000.
    auto record = update_session_context_record(store, "s", "auto", false);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->estimated_total_tokens, 16000);
  }
  {
    store::AppStore store = store_with(8);
    store.session_context_records.push_back(context_record("old"));
    // The newest eight messages stay as the tail, so with eight there is nothing to archive even
    // when forced. A pass that makes no record also removes the one stored before.
    EXPECT_FALSE(update_session_context_record(store, "s", "manual", true));
    EXPECT_TRUE(store.session_context_records.empty());
  }
  {
    // Nine is the least a forced pass works with: m0 is archived and m1 to m8 form the tail.
    store::AppStore store = store_with(9);
    auto record = update_session_context_record(store, "s", "manual", true);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->compacted_message_count, 1);
    EXPECT_EQ(record->tail_message_count, 8);
    EXPECT_EQ(record->total_message_count, 9);
    EXPECT_EQ(record->summary_source, "manual");
    // The summary speaks of the archived part alone, so its start and its latest intent are both
    // the text of m0.
    EXPECT_EQ(record->summary, "Archived 1 messages (1 user / 0 assistant) from this session. Conversation started with: " +
                                   std::string(10, 'a') + " Latest archived user intent: " + std::string(10, 'a'));
    EXPECT_EQ(record->first_user_message, std::string(10, 'a'));
    // The last messages are looked up in the whole session, tail included: m8 is the user's and m7
    // the assistant's.
    EXPECT_EQ(record->last_user_message, std::string(10, 'i'));
    EXPECT_EQ(record->last_assistant_message, std::string(10, 'h'));
    EXPECT_EQ(record->summary_chars, static_cast<std::int64_t>(record->summary.size()));
    ASSERT_EQ(store.session_context_records.size(), 1u);
  }
}

// Only the session's own user and assistant messages count towards the thresholds:
// another session's messages, and the session's messages of other roles, never do.
TEST(ContextRecordUpdate, CountsOnlyTheSessionsHistory) {
  struct Case {
    const char* name;
    std::size_t own;          // user and assistant messages of "s", 10 chars each
    std::size_t other_roles;  // "tool" and "system" messages of "s"
    std::size_t big_elsewhere_chars;  // one message of session "t"
    bool force;
    bool made;
  };
  // Were other roles counted, the first row would reach 12 with 11 + 6 and the third would reach 9
  // with 8 + 4. In the second, the 200000 characters of the other session would be 50000 tokens by
  // themselves.
  const Case cases[] = {
      {"other roles do not reach the count", 11, 6, 0, false, false},
      {"another session's text does not reach the target", 12, 0, 200000, false, false},
      {"forced below the count with other roles", 8, 4, 0, true, false},
      {"forced at the count", 9, 4, 200000, true, true},
  };
  for (const Case& c : cases) {
    store::AppStore store = store_with(c.own);
    store.settings = Json{{"kestrix_compact_target_tokens", 16000}};
    for (std::size_t i = 0; i < c.other_roles; ++i) {
      store::ChatMessageRecord m = chat(fmt::format("r{}", i), i % 2 == 0 ? "tool" : "system", std::string(100000, 'r'),
                                 std::to_string(50 + i));
      // Inserting at position i keeps these in order of time and ahead of the session's own
      // messages, whose times start at 100.
      store.chat_messages.insert(store.chat_messages.begin() + static_cast<std::ptrdiff_t>(i), m);
    }
    if (c.big_elsewhere_chars > 0) {
      store::ChatMessageRecord m = chat("t0", "user", std::string(c.big_elsewhere_chars, 't'), "1");
      m.session_id = "t";
      store.chat_messages.push_back(m);
    }
    auto record = update_session_context_record(store, "s", "auto", c.force);
    EXPECT_EQ(record.has_value(), c.made) << c.name;
    if (record) {
      EXPECT_EQ(record->total_message_count, static_cast<std::int64_t>(c.own)) << c.name;
      EXPECT_EQ(record->estimated_total_tokens, estimate_tokens_for_chars(10 * c.own)) << c.name;
    }
  }
}

TEST(ContextRecordUpdate, CompactRoundsCountManualPasses) {
  store::AppStore store = store_with(12);
  // A manual pass adds one to the rounds of the record it replaces.
  EXPECT_EQ(update_session_context_record(store, "s", "manual", true)->compact_rounds, 1);
  EXPECT_EQ(update_session_context_record(store, "s", "manual", true)->compact_rounds, 2);
  EXPECT_EQ(update_session_context_record(store, "s", "manual", true)->compact_rounds, 3);
  store.settings = Json{{"kestrix_compact_target_tokens", 16000}};
  store.chat_messages[0].content = std::string(70000, 'x');
  // An automatic pass carries the rounds over unchanged. The 70110 characters are 17528 tokens,
  // above the target.
  EXPECT_EQ(update_session_context_record(store, "s", "auto", false)->compact_rounds, 3);
  store.chat_messages[0].content = "x";
  // With 111 characters left the pass makes nothing and drops the record, and the rounds go with
  // it, so the next manual pass starts again at 1.
  EXPECT_FALSE(update_session_context_record(store, "s", "auto", false));
  EXPECT_EQ(update_session_context_record(store, "s", "manual", true)->compact_rounds, 1);
  EXPECT_EQ(store.session_context_records.size(), 1u);
}

TEST(ContextRecordUpdate, ArchiveWithoutUserMessages) {
  store::AppStore store = store_with(9);
  // The one archived message is now the assistant's. The user messages in the tail do not stand in
  // for it: the part on how the conversation started is left out.
  store.chat_messages[0].role = "assistant";
  auto record = update_session_context_record(store, "s", "manual", true);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->summary, "Archived 1 messages (0 user / 1 assistant) from this session. Latest archived assistant reply: " +
                                 std::string(10, 'a'));
}

TEST(ContextUsage, WithAndWithoutRecord) {
  store::AppStore store = store_with(3);
  Json usage = session_context_usage_value(store, "s");
  EXPECT_EQ(usage["totalMessages"], 3);
  EXPECT_EQ(usage["effectiveMessages"], 3);
  EXPECT_EQ(usage["estimatedTotalTokens"], 8);
  EXPECT_TRUE(usage["compactUpdatedAt"].is_null());
  EXPECT_EQ(usage["compactRounds"], 0);
  EXPECT_DOUBLE_EQ(usage["compactRatio"].get<double>(), 8.0 / 256000.0);
  EXPECT_EQ(usage.size(), 12u);

  store.session_context_records.push_back(context_record("s", 5, 2, 10, "77"));
  usage = session_context_usage_value(store, "s");
  // The three stored messages count in full although the record tells of 5 compacted ones, and the
  // summary adds one more.
  EXPECT_EQ(usage["effectiveMessages"], 4);
  EXPECT_EQ(usage["estimatedEffectiveTokens"], 10);  // (30 + 10) / 4
  EXPECT_EQ(usage["compactedMessageCount"], 5);
  EXPECT_EQ(usage["compactUpdatedAt"], "77");
  EXPECT_EQ(usage["compactRounds"], 2);

  EXPECT_TRUE(session_context_value_for_session(store, "nobody").is_null());
  const Json value = session_context_value_for_session(store, "s");
  EXPECT_EQ(value.size(), 13u);
  // This comes from the record, where it was left unset, and not from the user messages in the
  // store.
  EXPECT_TRUE(value["firstUserMessage"].is_null());
}

TEST(SessionSummaryText, RecordThenFirstUserMessage) {
  store::AppStore store = store_with(0);
  EXPECT_EQ(session_summary_text_for_session(store, "s"), "");
  store.session_context_records.push_back(context_record("folded"));
  EXPECT_EQ(session_summary_text_for_session(store, "s"), "folded");
  store.session_context_records[0].summary = "  ";
  store.session_context_records.push_back(context_record("second"));
  store.chat_messages.push_back(chat("a", "assistant", "x", "1"));
  store.chat_messages.push_back(chat("b", "user", " hi\nthere ", "2"));
  // The blank summary is passed over, and the second record of the same session is not tried. The
  // first user message follows, trimmed and with its line break turned into a space; the
  // assistant's earlier one is skipped.
  EXPECT_EQ(session_summary_text_for_session(store, "s"), "hi there");
  EXPECT_EQ(session_message_count_for_session(store, "s"), 2u);
}

TEST(RuntimeContextBundleSummaryBuild, CountsLinesAndCharacters) {
  using runtime_records::build_runtime_context_bundle_summary;
  // Tools are the lines that are not blank, so these three lines give 2. The project text counts
  // as 2 characters, not 6 bytes.
  auto summary = build_runtime_context_bundle_summary("default", "a\n  \nb", 2, "项目", "", "abc", std::nullopt,
                                                      "s", "", "", "final");
  EXPECT_EQ(summary.tool_count, 2u);
  EXPECT_EQ(summary.project_context_chars, 2u);
  EXPECT_EQ(summary.advisor_context_chars, 3u);
  EXPECT_EQ(summary.memory_chars, 0u);
  EXPECT_EQ(summary.final_prompt_chars, 5u);
  EXPECT_EQ(build_runtime_context_bundle_summary("m", "", 0, "", "", "", std::string("mem"), "", "", "", "").tool_count, 0u);
  EXPECT_EQ(dump_compact(record_io::to_ordered(summary)),
            R"({"runtimeMode":"default","toolCount":2,"activeSkillCount":2,"projectContextChars":2,)"
            R"("hostContextChars":0,"advisorContextChars":3,"memoryChars":0,"subjectsChars":1,)"
            R"("promptPrefixChars":0,"promptSuffixChars":0,"finalPromptChars":5})");
}

}  // namespace
}  // namespace vantor::session_runtime
