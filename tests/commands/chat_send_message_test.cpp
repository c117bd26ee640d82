/*
 * Drives the chat channels in process, from the channel call through the agent to a fake model
 * provider and back into the store. Each test builds a fixture, sets the function that answers the
 * model call, sends a payload as the front end would, and then reads the store, the session
 * metadata or the recorded events. Sends are expected to have finished their turn when they
 * return, so the checks follow directly without polling.
 */
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interactive_runtime_shared/chat_run_state.h"
#include "agent/chat_send_store.h"
#include "chat_attachments/registry.h"
#include "commands/chat/chat.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/fake_chat_provider.h"
#include "support/temp_home.h"

namespace vantor::commands::chat::send_message_test {
namespace {

// A managed application whose chat route names a loopback provider; `runtime` decides
// each turn's answer.
struct SendFixture {
  // Members are destroyed in reverse order, so the home is declared first to outlast the state,
  // the handle and the provider.
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<const state::ManagedAppHandle> app;
  std::function<Result<std::string>()> runtime;
  // The lambda looks up `runtime` at each call, so a test can change the answer between two sends.
  // It has to be set before a send that reaches the model, since calling an empty std::function
  // throws.
  testing::FakeChatProvider provider{[this](const testing::ProviderCall&) { return runtime(); }};

  std::string all_events() const {
    std::string all;
    for (const auto& event : events->events()) all += event.name + " " + event.payload.dump() + "\n";
    return all;
  }

  SendFixture() {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (home.root() / "workspace").string()},
                          {"api_endpoint", provider.endpoint()},
                          {"model_name", "m"}};
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<const state::ManagedAppHandle>(events, state);
  }
  ~SendFixture() {
    // Let detached follow-ups (maintenance, titles) finish before the home goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  Result<void> send(std::string channel, Json payload) {
    // Converts the managed handle to a shared pointer of the base type before passing it on,
    // sharing ownership with the fixture.
    std::shared_ptr<const state::AppHandle> handle = app;
    return handle_send_channel(handle, *state, {std::move(channel), std::move(payload), ChannelCaller::front_end});
  }

  // The plain `auto` return type gives the test its own copy of what the reader returns. Later
  // sends do not change that copy, which is why the tests read again after each one. The result is
  // dereferenced unchecked, so this is for stores whose lock still works.
  template <class F>
  auto read(F&& reader) {
    return *persistence::with_store(*state, std::forward<F>(reader));
  }

  // Empty both for an unknown session and for a session without metadata; callers that need an
  // object supply one with value_or.
  std::optional<Json> metadata(const std::string& id) {
    return read([&](const store::AppStore& s) -> std::optional<Json> {
      for (const auto& session : s.chat_sessions) {
        if (session.id == id) return session.metadata;
      }
      return std::nullopt;
    });
  }
};

TEST(ChatSendMessage, TheUserMessageIsStoredFirstAndAFailedTurnCommitsNothing) {
  SendFixture f;
  const Json attachment{{"attachmentId", "att-1"}, {"kind", "text"}, {"name", "a.md"}};
  // The attachment has to be in the registry as pending before the send, because the test follows
  // that one entry from "pending" to "committed".
  vantor::chat_attachments::register_pending_chat_attachment(*f.state, attachment);
  std::size_t messages_seen_by_model = 0;
  f.runtime = [&]() -> Result<std::string> {
    // Counting inside the model call fixes the order: a count of 1 at this point means the user's
    // message was stored before the provider was asked.
    messages_seen_by_model =
        persistence::with_store(*f.state, [](const store::AppStore& st) { return st.chat_messages.size(); }).value_or(0);
    return fail("upstream down");
  };
  auto failed = f.send("chat:send-message",
                       Json{{"sessionId", "s1"}, {"message", "hello"}, {"attachments", Json::array({attachment})}});
  ASSERT_FALSE(failed);
  // The fake provider passes a failed result on as an HTTP 400 with its text, and the send puts
  // its own prefix in front.
  EXPECT_TRUE(failed.error().message().starts_with("AI request failed: HTTP 400 upstream down")) << failed.error();
  EXPECT_EQ(messages_seen_by_model, 1u);
  auto messages = f.read([](const store::AppStore& s) { return s.chat_messages; });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[0].content, "hello");
  // Only the runtime's note of the tools it offered; no checkpoint of the turn itself.
  for (const auto& checkpoint : f.read([](const store::AppStore& s) { return s.session_checkpoints; })) {
    EXPECT_EQ(checkpoint.checkpoint_type, "tool_plan");
  }
  auto registry = vantor::chat_attachments::load_chat_attachment_registry(*f.state);
  ASSERT_EQ(registry.size(), 1u);
  // A failed turn leaves the attachment pending, so the next send can offer the same one again.
  EXPECT_EQ(registry[0]["lifecycle"], "pending") << registry[0];

  f.runtime = []() -> Result<std::string> { return std::string("done"); };
  ASSERT_TRUE(f.send("chat:send-message",
                     Json{{"sessionId", "s1"}, {"message", "again"}, {"attachments", Json::array({attachment})}}));
  registry = vantor::chat_attachments::load_chat_attachment_registry(*f.state);
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0]["lifecycle"], "committed") << registry[0];
  EXPECT_EQ(registry[0]["sessionId"], "s1") << registry[0];
  messages = f.read([](const store::AppStore& s) { return s.chat_messages; });
  // The three are "hello" from the failed turn, "again", and the assistant's answer "done". The
  // failed turn's user message is kept, not rolled back.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].role, "assistant");
  // Every message of the road has an id of its own, even within one millisecond.
  EXPECT_NE(messages[0].id, messages[1].id);
  EXPECT_NE(messages[1].id, messages[2].id);
}

TEST(ChatSendMessage, MessageScopeLastsForTheTurnAndTaskHintsForOneMessage) {
  SendFixture f;
  std::optional<Json> during;
  f.runtime = [&]() -> Result<std::string> {
    // The metadata is captured while the model is being called, because the keys that belong to
    // the turn are gone once the send returns.
    during = f.metadata("s1");
    return std::string("ok");
  };
  ASSERT_TRUE(f.send("chat:send-message",
                     Json{{"sessionId", "s1"},
                          {"message", "做个封面"},
                          {"knowledgeReferences", Json::array({Json{{"id", " k1 "}, {"title", " "}}})},
                          {"taskHints", Json{{"platform", "xhs"}, {"workingDirectory", "/etc"}}}}));
  ASSERT_TRUE(during);
  // The id " k1 " is trimmed to "k1", and the blank title is left out of the reference altogether.
  EXPECT_EQ((*during)["explicitKnowledgeRefs"], Json::array({Json{{"type", "knowledge"}, {"knowledgeId", "k1"}}}));
  // The payload carries no task intent, so "image" was worked out by the send itself.
  EXPECT_EQ((*during)["taskIntent"], "image");
  // A message's hints never set the folder the agent works in.
  EXPECT_FALSE(during->contains("workingDirectory")) << *during;

  const Json after = f.metadata("s1").value_or(Json());
  EXPECT_FALSE(after.contains("explicitKnowledgeRefs")) << after;
  EXPECT_FALSE(after.contains("taskIntent")) << after;
  EXPECT_EQ(after["platform"], "xhs");  // hints stay until the next message
  EXPECT_FALSE(after.contains("workingDirectory"));

  // This message has no hints of its own, and that alone must remove the platform left by the
  // previous one.
  ASSERT_TRUE(f.send("chat:send-message", Json{{"sessionId", "s1"}, {"message", "plain"}}));
  const Json cleared = f.metadata("s1").value_or(Json::object());
  EXPECT_FALSE(cleared.contains("platform")) << cleared;
  EXPECT_FALSE(cleared.contains("taskHints")) << cleared;
}

TEST(ChatSendMessage, StartChatDropsTheSessionAndTitlesTheNewOne) {
  SendFixture f;
  f.runtime = []() -> Result<std::string> { return std::string("hi"); };
  ASSERT_TRUE(f.send("ai:start-chat", Json{{"sessionId", "given"}, {"message", "一二三四五六七八九十一二三四五六七"}}));
  auto sessions = f.read([](const store::AppStore& s) { return s.chat_sessions; });
  ASSERT_EQ(sessions.size(), 1u);
  // The id in the payload is not used for the new chat; a fresh one with the "session-" prefix is
  // made.
  EXPECT_NE(sessions[0].id, "given");
  EXPECT_TRUE(sessions[0].id.starts_with("session-"));
  // The message has 17 characters and the title keeps the first 15. The cut counts characters, not
  // bytes: each of these takes three bytes in UTF-8, so a byte limit could split one.
  EXPECT_EQ(sessions[0].title, "一二三四五六七八九十一二三四五");
}

TEST(ChatSendMessage, AToolConfirmationIsFiledUnderTheApprovalsSession) {
  SendFixture f;
  f.runtime = []() -> Result<std::string> { return std::string("x"); };
  // Makes "other" the most recent session, so an answer filed by recency alone would land there
  // and fail the check on "asking" below.
  ASSERT_TRUE(f.send("chat:send-message", Json{{"sessionId", "other"}, {"message", "newest session"}}));
  // The scope ties the approval to session "asking" and call "call-9". The confirmation below
  // sends only the call id, so the session has to come from this record.
  auto record = runtime::approval_runtime::RuntimeApprovalRecord::pending("ap-1", "mcp_tool", "k", "tool", {})
                    .with_scope(std::string("asking"), std::nullopt, std::nullopt, std::string("call-9"));
  ASSERT_TRUE(runtime::approval_runtime::request_runtime_approval(*f.state, record));
  f.events->clear();
  ASSERT_TRUE(f.send("chat:confirm-tool", Json{{"callId", "call-9"}, {"confirmed", true}}));
  auto results = f.read([](const store::AppStore& s) { return s.session_tool_results; });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].session_id, "asking");
  EXPECT_EQ(results[0].tool_name, "confirmation");
  // The stored success flag follows the user's answer: true for a confirmation here, false for the
  // refusal further down.
  EXPECT_TRUE(results[0].success);
  const std::string all = f.all_events();
  EXPECT_NE(all.find("用户已确认执行"), std::string::npos) << all;

  // Without an approval the answer goes to the most recently updated session.
  ASSERT_TRUE(f.send("ai:confirm-tool", Json{{"confirmed", false}}));
  results = f.read([](const store::AppStore& s) { return s.session_tool_results; });
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].session_id, "other");
  EXPECT_FALSE(results[1].success);
}

TEST(ChatSendMessage, CancelOfAnUnseenSessionAndABrokenRunStateLock) {
  SendFixture f;
  ASSERT_TRUE(f.send("chat:cancel", Json{{"sessionId", "never-ran"}}));
  // map.at throws for a missing key, so this line also requires that the cancel created a record
  // for a session that never ran.
  auto record = f.state->chat_runtime_states.with([](auto& map) { return map.at("never-ran"); }, "x");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->is_processing);
  EXPECT_TRUE(record->cancel_requested);
  EXPECT_EQ(record->error, std::optional<std::string>("cancelled"));
  EXPECT_NE(f.all_events().find("chat.cancelled"), std::string::npos);

  // An exception thrown while the lock is held marks it as broken for later users. The exception
  // itself still reaches the caller, hence the EXPECT_THROW.
  EXPECT_THROW((void)f.state->chat_runtime_states.with([](auto&) -> int { throw std::runtime_error("x"); }, "p"),
               std::runtime_error);
  f.events->clear();
  // One lock guards the whole map, so a cancel for an unrelated session fails too.
  auto broken = f.send("ai:cancel", Json{{"sessionId", "s"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "chat runtime state lock 已损坏");
  // The failed cancel emits nothing, so listeners are not told of a stop that was not recorded.
  EXPECT_TRUE(f.events->events().empty());
}

}  // namespace
}  // namespace vantor::commands::chat::send_message_test
