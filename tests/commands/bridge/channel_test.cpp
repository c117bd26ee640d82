#include "commands/bridge/channel.h"

#include <gtest/gtest.h>

#include "agent/agent_test_support.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "persistence/store_access.h"
#include "session_runtime/transcript_index.h"
#include "session_manager/session_views.h"

namespace vantor::commands::bridge {
namespace {

using agent_testing::ManagedApp;
using session_runtime::SessionTranscriptFileMeta;

store::ChatSessionRecord bridge_session(std::string id, std::string updated_at) {
  store::ChatSessionRecord session;
  session.id = std::move(id);
  session.title = "T " + session.id;
  session.created_at = "1700000000000";
  session.updated_at = std::move(updated_at);
  return session;
}

runtime_records::RuntimeTask bridge_runtime_task(std::string id) {
  runtime_records::RuntimeTask task;
  task.id = std::move(id);
  task.task_type = "agent";
  task.status = "running";
  task.runtime_mode = "chat";
  task.created_at = 1700000000000;
  task.updated_at = 1700000000000;
  return task;
}

Result<Json> call_bridge(ManagedApp& m, const std::string& channel, Json payload = Json::object()) {
  auto outcome = handle_bridge_channel(*m.app, *m.state, ChannelCall(channel, std::move(payload), ChannelCaller::front_end));
  EXPECT_FALSE(outcome.is_not_mine()) << channel;
  if (outcome.is_not_mine()) return fail("not mine");
  return std::move(outcome).into_result();
}

TEST(SessionBridge, FixedAnswersAndExactNames) {
  ManagedApp m;
  EXPECT_EQ(call_bridge(m, "session-bridge:status"),
            Result<Json>(Json{{"enabled", true}, {"listening", false}, {"host", "127.0.0.1"}, {"port", 0},
                              {"authToken", ""}, {"websocketUrl", ""}, {"httpBaseUrl", ""},
                              {"subscriberCount", 0}, {"lastError", nullptr}}));
  EXPECT_EQ(call_bridge(m, "session-bridge:list-permissions"), Result<Json>(Json::array()));
  EXPECT_EQ(call_bridge(m, "session-bridge:resolve-permission", Json{{"id", "x"}, {"allow", false}}),
            Result<Json>(Json{{"success", true}}));
  EXPECT_EQ(call_bridge(m, "session-bridge:list-sessions"), Result<Json>(Json::array()));
  for (const char* name : {"session-bridge:status ", "Session-bridge:status", "background-tasks:lis",
                           "background-tasks:list2", "session-bridge:"}) {
    EXPECT_TRUE(handle_bridge_channel(*m.app, *m.state, ChannelCall(name, Json::object(), ChannelCaller::front_end))
                    .is_not_mine())
        << name;
  }
}

TEST(SessionBridge, ListsSessionsNewestTextFirstWithTheirIndexEntries) {
  store::AppStore store;
  store.chat_sessions = {bridge_session("a", "1700000000001"), bridge_session("b", "1700000000002"),
                         bridge_session("c", "170000000000"), bridge_session("d", "1700000000002"),
                         bridge_session("e", "17000000000019")};
  ManagedApp m(std::move(store));
  SessionTranscriptFileMeta entry;
  entry.session_id = "c";
  entry.protocol = "anthropic";
  entry.model_name = "indexed-model";
  entry.updated_at = "1";
  ASSERT_TRUE(session_runtime::persist_session_transcript_file_index(*m.state, {entry}));

  auto listed = call_bridge(m, "session-bridge:list-sessions");
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> order;
  for (const Json& summary : *listed) order.push_back(summary["id"]);
  // Byte order of the texts ("e" is "a"'s text with one more digit, so it comes first);
  // equal texts keep their store order.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "e", "a", "c"}));
  EXPECT_EQ(listed->at(4)["model"], "indexed-model");
  EXPECT_EQ(listed->at(4)["provider"], "anthropic");
  EXPECT_EQ(listed->at(0)["model"], nullptr);
}

TEST(SessionBridge, SummariesOfAWholeListMatchThoseBuiltOneByOne) {
  store::AppStore store;
  store.chat_sessions = {bridge_session("a", "3"), bridge_session("b", "2"), bridge_session("a", "1"),
                         bridge_session("context-session:kestrix:x", "4")};
  store.chat_sessions[0].metadata = Json{{"agentProfile", "video-editor"}, {"model", " m "}};
  store.chat_sessions[2].metadata = Json{{"contextType", "wander"}};
  store.chat_sessions[1].metadata = Json{{"contextType", "team"}, {"provider", "p"}};
  for (const char* owner : {"a", "a", "b"}) {
    auto task = bridge_runtime_task(std::string("task-") + owner);
    task.owner_session_id = owner;
    store.runtime_tasks.push_back(task);
  }
  SessionTranscriptFileMeta entry;
  entry.session_id = "b";
  entry.updated_at = "9";
  entry.model_name = "from-index";
  const std::vector<const SessionTranscriptFileMeta*> entries = {nullptr, &entry, nullptr, nullptr};
  const auto together = session_manager::session_bridge_summary_values(store, store.chat_sessions, entries);
  ASSERT_EQ(together.size(), store.chat_sessions.size());
  for (std::size_t i = 0; i < together.size(); ++i) {
    const auto one = entries[i] ? std::optional<SessionTranscriptFileMeta>(*entries[i]) : std::nullopt;
    EXPECT_EQ(together[i], session_manager::session_bridge_summary_value(store, store.chat_sessions[i], one)) << i;
  }
  EXPECT_EQ(together[0]["ownerTaskCount"], 2);
  EXPECT_EQ(together[0]["runtimeMode"], "video-editor");
  EXPECT_EQ(together[1]["updatedAt"], 9);
}

TEST(SessionBridge, CreatesSessionsAndReadsThemBack) {
  ManagedApp m;
  auto created = call_bridge(m, "session-bridge:create-session", Json{{"title", "   "}, {"metadata", {1, 2}}});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["title"], "Session Bridge");
  const std::string id = (*created)["id"];
  EXPECT_TRUE(id.starts_with("session-"));
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_sessions.at(0).metadata; }), Json({1, 2}));

  auto detail = call_bridge(m, "session-bridge:get-session", Json{{"sessionId", id}});
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ((*detail)["session"]["metadata"], Json({1, 2}));
  EXPECT_EQ((*detail)["permissionRequests"], Json::array());
  EXPECT_EQ(call_bridge(m, "session-bridge:get-session", Json{{"sessionId", "nope"}}), Result<Json>(Json(nullptr)));
}

TEST(SessionBridge, SendMessageWaitsForTheTurnAndNamesItsSession) {
  ManagedApp m(agent_testing::with_model({}));
  std::optional<agent_testing::FakeChatProvider> provider;
  provider.emplace(*m.state, agent_testing::answering("reply"));
  auto sent = call_bridge(m, "session-bridge:send-message", Json{{"message", " hello "}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["accepted"], true);
  const std::string session_id = (*sent)["sessionId"];
  ASSERT_EQ(provider->calls().size(), 1u);
  EXPECT_EQ(provider->calls()[0].message, "hello");
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_messages.at(0).session_id; }), session_id);
  // The user's message is not stored as a chat message of its own.
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_messages.size(); }), 1u);

  // A turn the user stops meanwhile fails as stopped.
  provider.emplace(*m.state, [&](const agent_testing::ProviderCall&) -> Result<std::string> {
    (void)interactive_runtime_shared::request_chat_runtime_cancel(*m.state, session_id);
    return std::string("late reply");
  });
  auto stopped = call_bridge(m, "session-bridge:send-message", Json{{"sessionId", session_id}, {"message", "again"}});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "chat generation cancelled");
  EXPECT_TRUE(stopped.error().is(ErrorKind::cancelled));
  provider.reset();
}

TEST(BackgroundTasks, CancelAnswersEveryOutcomeAndAnnouncesTheSchedulerState) {
  store::AppStore store;
  store.runtime_tasks = {bridge_runtime_task("task-1")};
  ManagedApp m(std::move(store));

  auto unknown = call_bridge(m, "background-tasks:cancel", Json{{"taskId", "nothing"}});
  EXPECT_EQ(unknown, Result<Json>(Json{{"error", "后台任务不存在"}, {"success", false}}));
  EXPECT_EQ(m.events->payloads_of("kestrix:runner-status").size(), 1u);

  auto cancelled = call_bridge(m, "background-tasks:cancel", Json{{"taskId", "task-1"}});
  EXPECT_EQ(cancelled, Result<Json>(Json{{"kind", "runtime-task"}, {"success", true}}));
  auto task = m.read([](const store::AppStore& s) { return s.runtime_tasks.at(0); });
  EXPECT_EQ(task.status, "cancelled");
  EXPECT_TRUE(task.completed_at.has_value());
  EXPECT_EQ(task.updated_at, *task.completed_at);
  EXPECT_EQ(m.events->payloads_of("kestrix:runner-status").size(), 2u);

  // Errors of the scheduler pass through and announce nothing.
  EXPECT_EQ(call_bridge(m, "background-tasks:retry", Json{{"taskId", "nothing"}}),
            Result<Json>(fail("任务执行实例不存在")));
  EXPECT_EQ(call_bridge(m, "background-tasks:archive", Json{{"taskId", "nothing"}}),
            Result<Json>(fail("任务执行实例不存在")));
  EXPECT_EQ(m.events->payloads_of("kestrix:runner-status").size(), 2u);
}

TEST(BackgroundTasks, ListAndGetFindItemsByAnyOfTheirIds) {
  store::AppStore store;
  auto with_checkpoint = bridge_runtime_task("task-2");
  with_checkpoint.checkpoints.push_back(runtime_records::RuntimeCheckpoint{"cp-1", "note", "n", "did a thing", std::nullopt, 1700000000001});
  store.runtime_tasks = {bridge_runtime_task("task-1"), with_checkpoint};
  ManagedApp m(std::move(store));

  auto listed = call_bridge(m, "background-tasks:list");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  for (const Json& item : *listed) EXPECT_EQ(item["turns"], Json::array());

  auto found = call_bridge(m, "background-tasks:get", Json{{"taskId", "task-2"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["id"], "task-2");
  EXPECT_EQ((*found)["turns"].size(), 1u);
  EXPECT_EQ(call_bridge(m, "background-tasks:get", Json{{"taskId", "TASK-2"}}), Result<Json>(Json(nullptr)));
  EXPECT_EQ(call_bridge(m, "background-tasks:get"), Result<Json>(Json(nullptr)));
}

}  // namespace
}  // namespace vantor::commands::bridge
