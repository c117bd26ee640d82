/*
 * Runs the store changes that surround a chat send: saving the question, filing a tool
 * confirmation, applying or clearing task hints, activating skills and lending a session a context
 * for one turn. Most tests call the steps on a plain store and compare records directly; two go
 * through a managed application, one to see the question reach its file, the other to see a broken
 * store lock reported. Sessions are created with the time stamp "100", so another value shows that
 * a step touched them.
 */
#include "agent/chat_send_store.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_test_support.h"
#include "persistence/store_paths.h"
#include "session_manager/session_manager.h"

namespace vantor::agent::chat {
namespace {

using agent_testing::ManagedApp;
using agent_testing::session_record;
using event_contracts::RuntimeApprovalResolutionPayload;

// "<source>/<reason>" of each skill the session's skill state records as requested.
std::vector<std::string> requested_sources(const Json& metadata) {
  // The metadata is const, so indexing cannot add a missing key: call this only once a skill
  // request has been recorded.
  std::vector<std::string> sources;
  for (const Json& record : metadata["sessionSkillState"]["requested"]) {
    sources.push_back(record.value("source", "") + "/" + record.value("reason", ""));
  }
  return sources;
}

TEST(UserMessageStoreStep, AppendsMessageAndTranscriptWithoutCreatingSessions) {
  store::AppStore store;
  store.chat_sessions = {session_record("s1", "t")};
  // A blank display text is left out of the message, yet the transcript payload keeps it as it
  // came.
  append_chat_user_message(store, "s1", "hi", "  ", std::nullopt, Json{{"references", Json::array()}});
  // No session "ghost" exists. Its message and transcript record are still stored, and no session
  // is created for it.
  append_chat_user_message(store, "ghost", "boo", "shown", Json{{"kind", "image"}}, std::nullopt);
  ASSERT_EQ(store.chat_messages.size(), 2u);
  EXPECT_FALSE(store.chat_messages[0].display_content);
  EXPECT_EQ(store.chat_messages[1].display_content, "shown");
  // The ids must differ even for two messages added directly after each other.
  EXPECT_NE(store.chat_messages[0].id, store.chat_messages[1].id);
  EXPECT_NE(store.chat_sessions[0].updated_at, "100");
  EXPECT_EQ(store.chat_sessions.size(), 1u);
  ASSERT_EQ(store.session_transcript_records.size(), 2u);
  EXPECT_EQ(store.session_transcript_records[0].payload,
            (Json{{"attachment", nullptr}, {"displayContent", "  "}, {"metadata", {{"references", Json::array()}}}}));
  EXPECT_EQ(store.session_transcript_records[1].session_id, "ghost");
}

TEST(UserMessageStoreStep, TheQuestionIsInItsSessionFileOnceTheStateHasEnded) {
  // Thousands of sessions with history and no save of this process yet: the question's
  // write, which goes on beside the turn, writes them all first and is still going when
  // the state is taken down right after the question is stored.
  store::AppStore store;
  for (int index = 0; index < 1000; ++index) {
    const std::string id = "s" + std::to_string(index);
    store.chat_sessions.push_back(session_record(id, "t"));
    store.chat_messages.push_back(session_manager::new_chat_message(id, "user", std::string(400, 'x')));
  }
  store.chat_sessions.push_back(session_record("s-asked", "t"));
  ManagedApp m(std::move(store));
  // The path is copied now because the state is gone by the time the file is read.
  const auto store_path = m.state->store_path;
  // Success here means the question is in the store; its file may still be waiting to be written.
  ASSERT_TRUE(append_chat_user_message(*m.state, "s-asked", "最后的问题", "", std::nullopt, std::nullopt));
  // The handle was built from the same state, so it is let go first. Ending the state then waits
  // for the held write. The temporary home belongs to the ManagedApp and stays until the test
  // ends, so the file can still be read.
  m.app.reset();
  m.state.reset();

  auto file = persistence::session_file_path(store_path, "s-asked");
  ASSERT_TRUE(file);
  std::ifstream in(*file);
  // The whole file is searched as raw bytes, so the question must stand in it as plain UTF-8.
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(held.find("最后的问题"), std::string::npos);
}

TEST(ToolConfirmationStoreStep, FilesUnderTheApprovalsSessionElseTheLatest) {
  store::AppStore store;
  // Only the older session has a runtime id, so the id in the result tells which session's
  // metadata it was taken from.
  store.chat_sessions = {session_record("old", "a", Json{{"runtimeId", "rt-old"}}), session_record("new", "b")};
  store.chat_sessions[0].updated_at = "100";
  store.chat_sessions[1].updated_at = "200";

  // The approval belonged to the older session: the confirmation goes there.
  EXPECT_EQ(record_tool_confirmation_result(store, "c1", true, {"c1", true}, std::string("old")), "old");
  // This reference points into the vector and may dangle once another result is added, so it is
  // read completely before the next call.
  const auto& confirmed = store.session_tool_results.back();
  EXPECT_EQ(confirmed.runtime_id, "rt-old");
  EXPECT_TRUE(confirmed.success);
  EXPECT_EQ(confirmed.tool_name, "confirmation");
  EXPECT_EQ(confirmed.result_text, "User confirmed tool execution");
  EXPECT_EQ(confirmed.payload, (Json{{"callId", "c1"}, {"confirmed", true}}));

  // An approval without a session falls back to the latest session.
  EXPECT_EQ(record_tool_confirmation_result(store, "c2", false, {"c2", false}, std::nullopt), "new");
  const auto& cancelled = store.session_tool_results.back();
  EXPECT_FALSE(cancelled.success);
  EXPECT_EQ(cancelled.result_text, "User cancelled tool execution");
  EXPECT_EQ(cancelled.summary_text, "Tool execution cancelled");
  EXPECT_EQ(cancelled.payload, (Json{{"callId", "c2"}, {"confirmed", false}}));
  EXPECT_NE(store.session_tool_results[0].id, cancelled.id);

  store::AppStore empty;
  // With a blank session id and no session to fall back on, the result is filed under a fixed name
  // and carries no runtime id.
  EXPECT_EQ(record_tool_confirmation_result(empty, "c3", true, {"c3", true}, std::string(" ")), "tool-confirmation");
  EXPECT_FALSE(empty.session_tool_results[0].runtime_id);
}

TEST(TaskHintStoreStep, CopiesListedKeysInitialContextAndSkills) {
  store::AppStore store;
  // The metadata starts as an array, which cannot hold keys, so the step has to replace it with an
  // object.
  store.chat_sessions = {session_record("s1", "t", Json::array({1}))};
  // "other" is not a key the step copies, and the nested "taskHints" competes with storing the
  // whole hints object under that name.
  const Json hints{{"platform", "xhs"}, {"saveSubdir", "notes"}, {"other", 1}, {"initialContext", "ctx"},
                   {"taskHints", "inner"}};
  ASSERT_TRUE(apply_chat_task_hints_to_session(store, "s1", hints, {"writer"}));
  const Json& metadata = *store.chat_sessions[0].metadata;
  EXPECT_EQ(metadata["taskHints"], "inner");  // the hints' own key wins over the whole object
  EXPECT_EQ(metadata["platform"], "xhs");
  EXPECT_EQ(metadata["saveSubdir"], "notes");
  EXPECT_EQ(metadata["initialContext"], "ctx");
  EXPECT_FALSE(metadata.contains("other"));
  EXPECT_EQ(metadata["activeSkills"], Json::array({"writer"}));
  // The skill is recorded as requested together with where the request came from, besides being
  // listed as active.
  EXPECT_EQ(requested_sources(metadata), std::vector<std::string>{"taskHints/chat.task_hints"});

  // An array metadata without hints or skills still becomes an object.
  store.chat_sessions.push_back(session_record("s2", "t", Json::array({1})));
  // Hints that are plain text carry no keys and are passed over without an error.
  ASSERT_TRUE(apply_chat_task_hints_to_session(store, "s2", Json("text"), {}));
  EXPECT_EQ(store.chat_sessions[1].metadata, Json::object());

  // An unknown session is no failure either; there is simply nothing to change.
  EXPECT_TRUE(apply_chat_task_hints_to_session(store, "nope", hints, {}));
}

TEST(ChatSendStoreSteps, EnsureAndClearStaleHintsStampOnlyWhatChanged) {
  store::AppStore store;
  store.chat_sessions = {session_record("s1", "Mine", Json{{"platform", "x"}, {"keep", 1}}),
                         session_record("s2", "Other", Json{{"keep", 1}})};
  // The title given here is for a new session; an existing one keeps its own title and creation
  // time and just gets a new update stamp.
  EXPECT_EQ(touch_chat_session_for_send(store, std::string("s1"), std::string("ignored")), "s1");
  EXPECT_EQ(store.chat_sessions[0].title, "Mine");
  EXPECT_EQ(store.chat_sessions[0].created_at, "100");
  EXPECT_NE(store.chat_sessions[0].updated_at, "100");
  // Without an id a session is created, appended at the end and given the title.
  const std::string created = touch_chat_session_for_send(store, std::nullopt, std::string("Hello"));
  EXPECT_TRUE(created.starts_with("session-"));
  EXPECT_EQ(store.chat_sessions.back().title, "Hello");

  // The stamp is put back so that the next check shows the clearing itself and not the touch
  // before it.
  store.chat_sessions[0].updated_at = "100";
  clear_stale_session_task_hints(store, "s1");
  EXPECT_EQ(store.chat_sessions[0].metadata, (Json{{"keep", 1}}));
  EXPECT_NE(store.chat_sessions[0].updated_at, "100");
  // This session has no hint keys, so nothing is removed and its stamp stays as it was.
  clear_stale_session_task_hints(store, "s2");
  EXPECT_EQ(store.chat_sessions[1].updated_at, "100");

  // A send without hints clears them in the change that touches its session.
  store.chat_sessions[1].metadata = Json{{"intent", "x"}, {"taskHints", Json::object()}, {"keep", 1}};
  EXPECT_EQ(touch_chat_session_for_send(store, std::string("s2"), std::nullopt, /*clear_stale_hints=*/true), "s2");
  EXPECT_EQ(store.chat_sessions[1].metadata, (Json{{"keep", 1}}));
  // Without the flag a touch leaves the hints alone; the default must not clear them.
  store.chat_sessions[1].metadata = Json{{"intent", "x"}};
  (void)touch_chat_session_for_send(store, std::string("s2"), std::nullopt);
  EXPECT_EQ(store.chat_sessions[1].metadata, (Json{{"intent", "x"}}));
}

TEST(ChatSendStoreSteps, KestrixStyleDefinitionReplacesOperateActions) {
  store::AppStore store;
  // The session starts with another allowed action, which must be gone afterwards: the list is
  // replaced, not extended.
  store.chat_sessions = {session_record("k", "t", Json{{"allowedOperateActions", Json::array({"x"})}})};
  auto activated = activate_kestrix_style_definition_skill(store, "k");
  // There are two answers to check: that the step did not fail, and that it found a session to
  // activate the skill in.
  ASSERT_TRUE(activated && *activated);
  const Json& metadata = *store.chat_sessions[0].metadata;
  EXPECT_EQ(metadata["allowedOperateActions"],
            Json::array({"kestrix.profile.bundle", "kestrix.profile.read", "kestrix.profile.update",
                         "kestrix.profile.completeStyleDefinition"}));
  EXPECT_EQ(metadata["activeSkills"], Json::array({"kestrix-style-definition"}));
  EXPECT_EQ(metadata["kestrixStyleDefinition"]["status"], "interviewing");
  EXPECT_EQ(requested_sources(metadata), std::vector<std::string>{"routePolicy/kestrix.first_turn_style_definition"});
  // A missing session gives false rather than an error.
  EXPECT_EQ(activate_kestrix_style_definition_skill(store, "none"), false);

  // No skill of the store's list is active: the trace says none.
  auto snapshot = chat_skill_activation_snapshot(store, "k");
  ASSERT_TRUE(snapshot);
  // The mode is taken from the snapshot, so this check fixes the form of the line and not which
  // mode the session has.
  EXPECT_EQ(skill_activation_trace_line("k", *snapshot),
            "[runtime][skills][chat][k] activated=none runtimeMode=" + snapshot->runtime_mode);
  EXPECT_EQ(skill_activation_trace_line("k", {"chat", {"writer"}}),
            "[runtime][skills][chat][k] activated=writer runtimeMode=chat");
  EXPECT_EQ(skill_activation_trace_line("k", {"chat", {}}), "[runtime][skills][chat][k] activated=none runtimeMode=chat");
}

TEST(ChatSendStoreSteps, TurnContextLastsOneTurn) {
  store::AppStore store;
  store::AdvisorRecord advisor;
  advisor.id = "a1";
  advisor.name = "Ann";
  advisor.avatar = "ann.png";
  advisor.member_skill_ref = "skill-ann";
  store.advisors = {advisor};
  // Array metadata is used so that the restore has to bring back the exact earlier value, not
  // merely remove the added keys.
  store.chat_sessions = {session_record("s1", "t", Json::array({"kept"}))};

  // The empty list stands for no picked assets, and the intent has spaces around it to show that
  // it is trimmed.
  TurnContextInput input{std::string("a1"), "s1", {Json{{"knowledgeId", "k"}}}, {}, std::string(" video ")};
  // The step returns the metadata as it was before the change. The caller keeps it for the turn
  // and hands it back to the restore.
  auto saved = apply_message_scope_to_session(store, input);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, Json::array({"kept"}));
  const Json& metadata = *store.chat_sessions[0].metadata;
  EXPECT_EQ(metadata["activeSkills"], Json::array({"skill-ann"}));
  EXPECT_EQ(metadata["activeSpeaker"]["memberSkillRef"], "skill-ann");
  EXPECT_EQ(metadata["activeSpeaker"]["knowledgeScope"], (Json{{"type", "advisor"}, {"advisorId", "a1"}}));
  EXPECT_EQ(metadata["taskIntent"], "video");
  // An empty list of assets writes no key at all.
  EXPECT_FALSE(metadata.contains("explicitAssetRefs"));
  // Lending the context does not count as activity, so the session's stamp and with it its place
  // among recent sessions stay the same.
  EXPECT_EQ(store.chat_sessions[0].updated_at, "100");

  restore_chat_session_metadata(store, *saved, "s1");
  EXPECT_EQ(store.chat_sessions[0].metadata, Json::array({"kept"}));

  // The metadata is back to its first value here, so the last check of this test can tell whether
  // a failed call changed it.
  input.advisor_id = "ghost";
  auto unknown_member = apply_message_scope_to_session(store, input);
  ASSERT_FALSE(unknown_member);
  EXPECT_EQ(unknown_member.error().message(), "未找到 @ 成员：ghost");
  // The unknown member is removed first, leaving the missing session as the reason for the next
  // error.
  input.advisor_id.reset();
  input.session_id = "nope";
  EXPECT_EQ(apply_message_scope_to_session(store, input).error().message(), "未找到聊天会话：nope");
  EXPECT_EQ(store.chat_sessions[0].metadata, Json::array({"kept"}));
}

// These overloads take the application state and lock its store themselves, so they must turn a
// broken lock into an error result, whether they write or just read.
TEST(ChatSendStoreSteps, PoisonedStoreFailsEveryStep) {
  ManagedApp m;
  m.poison_store();
  const std::string poisoned = "状态锁已损坏";
  EXPECT_EQ(append_chat_user_message(*m.state, "s", "m", "d", std::nullopt, std::nullopt).error().message(), poisoned);
  EXPECT_EQ(record_tool_confirmation_result(*m.state, "c", true, {"c", true}, std::nullopt).error().message(), poisoned);
  EXPECT_EQ(apply_chat_task_hints_to_session(*m.state, "s", Json::object(), {}).error().message(), poisoned);
  EXPECT_EQ(touch_chat_session_for_send(*m.state, std::nullopt, std::nullopt).error().message(), poisoned);
  EXPECT_EQ(latest_chat_session_id_in_store(*m.state).error().message(), poisoned);
  EXPECT_EQ(restore_chat_session_metadata(*m.state, std::nullopt, "s").error().message(), poisoned);
}

}  // namespace
}  // namespace vantor::agent::chat
