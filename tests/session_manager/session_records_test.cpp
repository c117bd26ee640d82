/*
 * Checks the operations on a session's records: metadata merging, ordered reads, clearing, manual
 * compaction and lazy loading from a session file. Most tests fill a bare AppStore by hand, call
 * one operation and look at both its answer and the store it was given. Calls that must change
 * nothing are compared with a copy of the store taken beforehand. The hydration test needs an
 * AppState over a temporary home instead, since there a session has two sources, the file and the
 * records in memory, and the order of writing, hydrating and clearing decides which one is seen.
 */
#include "session_manager/session_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/session_file.h"
#include "persistence/session_files.h"
#include "persistence/store_access.h"
#include "support/temp_home.h"

namespace vantor::session_manager {
namespace {

// Both times are "1", so a stamp set by the operation under test shows up as any other value.
store::ChatSessionRecord records_session(std::string id, std::optional<Json> metadata = std::nullopt) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = "T";
  record.created_at = "1";
  record.updated_at = "1";
  record.metadata = std::move(metadata);
  return record;
}

store::ChatMessageRecord records_message(std::string id, std::string session_id, std::string role, std::string created_at,
                                  std::string content = "words") {
  store::ChatMessageRecord message;
  message.id = std::move(id);
  message.session_id = std::move(session_id);
  message.role = std::move(role);
  message.content = std::move(content);
  message.created_at = std::move(created_at);
  return message;
}

// Ids run from "m0", roles alternate beginning with the user, and times start at 100 so that they
// keep the same number of digits: 30 messages span "100" to "129", where text order and numeric
// order agree.
void add_messages(store::AppStore& store, std::string_view session_id, int count) {
  for (int i = 0; i < count; ++i) {
    store.chat_messages.push_back(records_message("m" + std::to_string(i), std::string(session_id),
                                                  i % 2 == 0 ? "user" : "assistant", std::to_string(100 + i),
                                                  "message number " + std::to_string(i)));
  }
}

TEST(MergeSessionMetadataFields, MergesOneLevelDeepAndStamps) {
  struct Case {
    std::optional<Json> before;
    Json patch;
    Json after;
  };
  // The rows fix the merge rules: a null in the patch is stored as null and does not remove the
  // key; absent metadata becomes an object; metadata that is no object is replaced; a nested
  // object is replaced whole, so "y" is lost when the patch brings a "binding" with only "x".
  for (const auto& c : std::vector<Case>{
           {Json{{"a", 1}, {"b", 2}}, Json{{"a", nullptr}}, Json{{"a", nullptr}, {"b", 2}}},
           {std::nullopt, Json::object(), Json::object()},
           {Json("text"), Json{{"x", 1}}, Json{{"x", 1}}},
           {Json{{"binding", {{"y", 2}}}}, Json{{"binding", {{"x", 1}}}}, Json{{"binding", {{"x", 1}}}}},
       }) {
    store::AppStore store;
    store.chat_sessions = {records_session("s", c.before)};
    auto merged = merge_session_metadata_fields(store, "s", c.patch);
    ASSERT_TRUE(merged) << c.patch;
    EXPECT_EQ(merged->metadata, c.after) << c.patch;
    // Holds for the empty patch too: a merge that adds no key still stamps the session.
    EXPECT_NE(store.chat_sessions[0].updated_at, "1");
  }
  store::AppStore store;
  store.chat_sessions = {records_session("s", Json{{"a", 1}})};
  // A refused merge must leave no trace, not even a new updated_at, so the sessions are compared
  // with this copy.
  const store::AppStore before = store;
  EXPECT_FALSE(merge_session_metadata_fields(store, "s", Json::array({1})));
  EXPECT_FALSE(merge_session_metadata_fields(store, "s", Json("x")));
  // The patch is valid here, so the id alone causes the refusal: it is matched exactly, without
  // trimming.
  EXPECT_FALSE(merge_session_metadata_fields(store, " s", Json::object()));
  EXPECT_FALSE(merge_session_metadata_fields(store, "s", std::nullopt));
  EXPECT_EQ(store.chat_sessions, before.chat_sessions);
}

TEST(SessionReads, MessagesAndSessionsComeInTextOrder) {
  store::AppStore store;
  store.chat_sessions = {records_session("short"), records_session("long")};
  // Sessions come in descending text order of updated_at: "999" sorts above "1700000000000"
  // because '9' is greater than '1', though as a number it is far smaller.
  store.chat_sessions[0].updated_at = "999";
  store.chat_sessions[1].updated_at = "1700000000000";
  const Json sessions = chat_sessions_value(store);
  EXPECT_EQ(sessions[0]["id"], "short");
  EXPECT_EQ(sessions[1]["id"], "long");

  // Of six records two remain, in ascending order of time. The system and tool roles and the other
  // session's message drop out, and the two records with id "a" become one: the assistant's, which
  // is stored first and has the later time. Had the user's "0" been kept, "a" would come before
  // "b".
  store.chat_messages = {records_message("a", "s", "assistant", "1700000000002"),
                         records_message("sys", "s", "system", "1"),
                         records_message("b", "s", "user", "1700000000001"),
                         records_message("a", "s", "user", "0"),
                         records_message("t", "s", "tool", "1"),
                         records_message("o", "other", "user", "1")};
  const Json messages = session_messages_value(store, "s");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["id"], "b");
  EXPECT_EQ(messages[1]["id"], "a");
  EXPECT_EQ(messages[1]["role"], "assistant");
}

TEST(ClearSessionRecords, DropsEveryRecordOfTheExactIdButKeepsTheSession) {
  store::AppStore store;
  store.chat_sessions = {records_session("s1")};
  add_messages(store, "s1", 2);
  runtime_records::SessionCheckpointRecord checkpoint{};
  checkpoint.id = "c";
  checkpoint.session_id = "s1";
  runtime_records::SessionToolResultRecord tool_result{};
  tool_result.id = "t";
  tool_result.session_id = "s1";
  store::ChatSessionContextRecord context{};
  context.session_id = "s1";
  store.session_checkpoints = {checkpoint};
  store.session_tool_results = {tool_result};
  store.session_context_records = {context};
  const store::AppStore before = store;
  // Success does not mean that something was removed: the padded id matches nothing, yet the
  // answer is the same as for the real clear below.
  EXPECT_EQ(clear_session_records(store, " s1"), (Json{{"success", true}}));
  EXPECT_EQ(store.chat_messages, before.chat_messages);
  EXPECT_EQ(store.session_checkpoints, before.session_checkpoints);
  EXPECT_EQ(clear_session_records(store, "s1"), (Json{{"success", true}}));
  EXPECT_EQ(store.chat_sessions, before.chat_sessions);
  // The session record alone does not count as loaded, so a later hydration may read the session's
  // file again.
  EXPECT_FALSE(persistence::is_session_file_loaded(store, "s1"));
}

TEST(ManualCompaction, ArchivesAllButTheNewestEight) {
  struct Case {
    int messages;
    bool compacted;
    std::string message;
  };
  // The limit is exclusive: 8 messages archive nothing, 9 archive one, and 30 archive 30 - 8 = 22.
  for (const auto& c : std::vector<Case>{
           {0, false, "当前仅有 0 条消息，至少需要超过 8 条消息才有可归档内容"},
           {8, false, "当前仅有 8 条消息，至少需要超过 8 条消息才有可归档内容"},
           {9, true, "已归档 1 条历史消息，保留最近 8 条用于继续对话"},
           {30, true, "已归档 22 条历史消息，保留最近 8 条用于继续对话"},
       }) {
    store::AppStore store;
    store.chat_sessions = {records_session("s")};
    add_messages(store, "s", c.messages);
    store::ChatSessionContextRecord context{};
    context.session_id = "s";
    // A count already above zero shows that a compaction adds to the earlier rounds: 4 becomes 5.
    context.compact_rounds = 4;
    store.session_context_records = {context};
    const Json answer = compact_session_context(store, "s");
    // Success is true even when nothing was archived; only "compacted" tells the two outcomes
    // apart.
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["compacted"], c.compacted) << c.messages;
    EXPECT_EQ(answer["message"], c.message);
    if (c.compacted) {
      EXPECT_EQ(answer["totalMessages"], c.messages);
      EXPECT_EQ(answer["context"]["compactRounds"], 5);
      EXPECT_EQ(answer["context"]["summarySource"], "manual");
      EXPECT_EQ(answer["usage"]["compactedMessageCount"], c.messages - 8);
      // A second call compacts again, so archiving leaves the messages in the store. If it removed
      // them, 9 messages would be down to 8 and this answer would have no context.
      EXPECT_EQ(compact_session_context(store, "s")["context"]["compactRounds"], 6);
    } else {
      EXPECT_FALSE(answer.contains("context"));
      // Too few messages also means that the context record set up above is dropped, not kept with
      // its 4 rounds.
      EXPECT_TRUE(store.session_context_records.empty());
    }
  }
  store::AppStore empty;
  EXPECT_EQ(compact_session_context(empty, "")["message"], "当前仅有 0 条消息，至少需要超过 8 条消息才有可归档内容");
}

// The home must stay declared before the state: members are initialised in that order, and the
// state's path is built from the home's root.
struct HydrationFixture {
  testing::TempHome home;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  // Hands out a copy, so checks run after with_store has returned; the result is dereferenced
  // unchecked and must hold a value.
  store::AppStore store() { return *persistence::with_store(state, [](const store::AppStore& s) { return s; }); }
};

TEST(SessionFileHydration, MergesTheFileOnceAndToleratesAMissingFile) {
  HydrationFixture fixture;
  EXPECT_TRUE(hydrate_session_file_if_needed(fixture.state, "   "));

  ::testing::internal::CaptureStderr();
  // A session without a file is no error for the caller; the failure only reaches the error
  // stream.
  EXPECT_TRUE(hydrate_session_file_if_needed(fixture.state, "absent"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[Vantor] failed to lazy-load session absent: "),
            std::string::npos);

  std::vector<persistence::SessionFileEntry> entries = {records_session("s"),
                                                        records_message("m1", "s", "user", "1"),
                                                        records_message("m2", "s", "assistant", "2")};
  ASSERT_TRUE(persistence::write_session_file_entries(fixture.state.store_path, "s", entries));
  // Hydration trims the id, unlike the merge and the clear, which take it exactly.
  ASSERT_TRUE(hydrate_session_file_if_needed(fixture.state, " s "));
  EXPECT_EQ(fixture.store().chat_messages.size(), 2u);
  EXPECT_EQ(fixture.store().chat_sessions.size(), 1u);

  // Once the store holds the session's records the file is not read again, even when
  // it has grown.
  entries.push_back(records_message("m3", "s", "user", "3"));
  ASSERT_TRUE(persistence::write_session_file_entries(fixture.state.store_path, "s", entries));
  ASSERT_TRUE(hydrate_session_file_if_needed(fixture.state, "s"));
  EXPECT_EQ(fixture.store().chat_messages.size(), 2u);
  // Clearing takes away the records that kept the file from being read, so the next hydration
  // picks up all three messages, "m3" included.
  ASSERT_TRUE(persistence::with_store_mut(fixture.state, [](store::AppStore& s) { clear_session_records(s, "s"); }));
  ASSERT_TRUE(hydrate_session_file_if_needed(fixture.state, "s"));
  EXPECT_EQ(fixture.store().chat_messages.size(), 3u);
}

}  // namespace
}  // namespace vantor::session_manager
