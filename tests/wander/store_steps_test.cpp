/*
 * Checks what a wander run leaves in the store: the records of an accepted run, the trace of a
 * rejected one, the order of the history list, and whether an accepted run comes back from disk.
 * The first three tests call the functions directly on an in-memory AppStore. The last one goes
 * through AppState and the step functions, preparing the session before saving the result, then
 * saves a snapshot and loads it into a second AppState.
 */
#include "wander/store_steps.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "persistence/store_load.h"
#include "persistence/store_save.h"
#include "session_manager/session_records.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::wander {
namespace {

// Metadata is the caller's choice, so a test can start from a value that is not an object; title
// and timestamps are fixed because no test here looks at them.
store::ChatSessionRecord wander_store_session(std::string id, std::optional<Json> metadata) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = "Wander Deep Think";
  record.created_at = "1";
  record.updated_at = "1";
  record.metadata = std::move(metadata);
  return record;
}

// Two runs on the same session id follow each other at once, so ids built from the time alone
// could collide.
TEST(WanderRunStore, AcceptedRunWritesItsRecordsInOrderWithDistinctIds) {
  store::AppStore store;
  const std::string result_text(300, 'r');
  store_wander_brainstorm_run(store, "w", "the prompt", "the answer", result_text, "wander-1", {});
  store_wander_brainstorm_run(store, "w", "p2", "a2", "{}", "wander-2", {Json{{"id", "n1"}}});

  ASSERT_EQ(store.chat_messages.size(), 4u);
  EXPECT_EQ(store.chat_messages[0].role, "user");
  EXPECT_EQ(store.chat_messages[0].content, "the prompt");
  EXPECT_EQ(store.chat_messages[1].role, "assistant");
  ASSERT_EQ(store.session_transcript_records.size(), 4u);
  EXPECT_EQ(store.session_transcript_records[0].role, "user");
  EXPECT_EQ(store.session_transcript_records[1].payload, (Json{{"source", "wander"}}));
  // Messages and transcript records share one set: two runs with two of each give 8 ids, and any
  // repeat within or across the two kinds would make the set smaller.
  std::set<std::string> ids;
  for (const auto& message : store.chat_messages) ids.insert(message.id);
  for (const auto& record : store.session_transcript_records) ids.insert(record.id);
  EXPECT_EQ(ids.size(), 8u);

  ASSERT_EQ(store.session_checkpoints.size(), 2u);
  EXPECT_EQ(store.session_checkpoints[0].checkpoint_type, "wander-brainstorm");
  EXPECT_EQ(store.session_checkpoints[0].summary, "Wander brainstorm completed");
  // The preview comes from the result text, not from the answer, and is cut from 300 characters to
  // 160.
  EXPECT_EQ((*store.session_checkpoints[0].payload)["responsePreview"], std::string(160, 'r'));
  ASSERT_EQ(store.wander_history.size(), 2u);
  // Items are kept as serialized JSON text, so a run without items stores "[]" rather than an
  // empty string.
  EXPECT_EQ(store.wander_history[0].items, "[]");
  EXPECT_EQ(store.wander_history[1].items, R"([{"id":"n1"}])");
  // Saving a run for "w" does not create the session it names.
  EXPECT_TRUE(store.chat_sessions.empty());
}

// Session metadata holds one failure that the next replaces, while checkpoints pile up, one for
// each rejected run.
TEST(WanderRunStore, RejectedRunKeepsOnlyTheLatestFailure) {
  store::AppStore store;
  // The metadata starts as a JSON string, so recording a failure has to turn it into an object
  // before a key can be set on it.
  store.chat_sessions = {wander_store_session("w", Json("x"))};
  const Json issues = Json::array({Json{{"message", "too vague"}}});
  record_wander_validation_failure(store, "w", "first", issues, Json{{"topic", 1}}, std::string(300, 'q'));
  record_wander_validation_failure(store, "w", "second", issues, Json{{"topic", 2}}, "{}");
  record_wander_validation_failure(store, "missing", "third", issues, Json::object(), "{}");

  const Json& metadata = *store.chat_sessions[0].metadata;
  // The comparison covers the whole object, so neither the "first" failure nor the old string may
  // linger beside the new key.
  EXPECT_EQ(metadata, (Json{{"wanderLastValidationFailure",
                             {{"error", "second"}, {"result", {{"topic", 2}}}, {"validationIssues", issues}}}}));
  ASSERT_EQ(store.session_checkpoints.size(), 3u);
  EXPECT_EQ(store.session_checkpoints[0].checkpoint_type, "wander-validation-failed");
  // A failure keeps a longer preview than an accepted run, 220 characters of the 300 passed in.
  EXPECT_EQ((*store.session_checkpoints[0].payload)["responsePreview"], std::string(220, 'q'));
  // An id with no session still gets its checkpoint; there is just no metadata to update.
  EXPECT_EQ(store.session_checkpoints[2].session_id, "missing");
  EXPECT_TRUE(store.chat_messages.empty());
  EXPECT_TRUE(store.wander_history.empty());
}

TEST(WanderRunStore, HistoryListsNewestFirstAndStaysEmptyWithoutWanderSessions) {
  store::AppStore empty;
  EXPECT_EQ(list_wander_history(empty), Json::array());
  EXPECT_TRUE(empty.wander_history.empty());

  store::AppStore store;
  store.wander_history = {store::WanderHistoryRecord{.id = "a", .items = "[]", .result = "{}", .created_at = 5},
                          store::WanderHistoryRecord{.id = "b", .items = "[]", .result = "{}", .created_at = 9},
                          store::WanderHistoryRecord{.id = "c", .items = "[]", .result = "{}", .created_at = 5}};
  // The times are 5, 9 and 5: b comes first, and the tied a and c keep their stored order, which
  // takes a stable sort.
  const Json listed = list_wander_history(store);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "b");
  EXPECT_EQ(listed[1]["id"], "a");
  EXPECT_EQ(listed[2]["id"], "c");
  // Listing must not reorder the store itself, so a is still its first record.
  EXPECT_EQ(store.wander_history[0].id, "a");
}

TEST(WanderRunStore, AcceptedRunSurvivesSaveAndReload) {
  testing::TempHome home;
  const auto store_path = home.root() / "Vantor" / "vantor-state.json";
  AppState state{store_path, store::AppStore{}};
  const std::string session_id = "session_wander_req-1";
  ASSERT_TRUE(wander_session_prepare_step(state, session_id, "req-1", "Item 1:\nTitle: x", "bundle"));
  // Both runs land within the same millisecond more often than not.
  ASSERT_TRUE(wander_result_save_step(state, session_id, "prompt", "answer", R"({"topic":1})", "wander-1", {}));

  // The lambda returns the store by value, so the snapshot is a copy that can be written out after
  // the access has ended.
  auto snapshot = persistence::with_store(state, [](const store::AppStore& store) { return store; });
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(persistence::persist_store(store_path, *snapshot));

  AppState reloaded{store_path, persistence::load_store(store_path)};
  // The session is hydrated before the store is read, so the checks below see the state after both
  // the load and the hydration.
  ASSERT_TRUE(session_manager::hydrate_session_file_if_needed(reloaded, session_id));
  auto store = *persistence::with_store(reloaded, [](const store::AppStore& s) { return s; });
  std::vector<std::string> roles;
  for (const auto& message : store.chat_messages) {
    if (message.session_id == session_id) roles.push_back(message.role + ":" + message.content);
  }
  // The user message must come back ahead of the answer even when their timestamps are equal.
  EXPECT_EQ(roles, (std::vector<std::string>{"user:prompt", "assistant:answer"}));
  std::size_t transcripts = 0;
  // The comparison adds 1 for a match and 0 otherwise; a record loaded twice would push the sum
  // past 2.
  for (const auto& record : store.session_transcript_records) transcripts += record.session_id == session_id;
  EXPECT_EQ(transcripts, 2u);
  ASSERT_EQ(store.wander_history.size(), 1u);
  EXPECT_EQ(store.wander_history[0].result, R"({"topic":1})");
}

}  // namespace
}  // namespace vantor::wander
