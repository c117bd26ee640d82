/*
 * Checks what a finished agent turn tells the front end and what it leaves in the store. The first
 * two tests build an execution result by hand and pass it to the completion step, comparing the
 * events recorded for streamed and unstreamed answers. The last one runs a whole turn against a
 * fake provider, with no session named, and inspects the call made and the records stored.
 */
#include "agent/postprocess.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "agent/provider.h"
#include "agent_test_support.h"
#include "session_manager/chat_state.h"

namespace vantor::agent::postprocess {
namespace {

using agent_testing::ManagedApp;

// The checkpoint types of the "runtime:event" envelopes emitted so far.
std::vector<std::string> emitted_checkpoint_types(const testing::EventRecorder& events) {
  std::vector<std::string> types;
  for (const Json& envelope : events.payloads_of("runtime:event")) {
    const Json* payload = json_member(&envelope, "payload");
    const Json* type = json_member(payload, "checkpointType");
    // Envelopes without a textual checkpoint type are skipped, so the list can be shorter than the
    // number of events.
    if (type && type->is_string()) types.push_back(type->get<std::string>());
  }
  return types;
}

TEST(SessionAgentCompletion, StreamedAnswersOnlyAnnounceATitleChange) {
  ManagedApp m;
  // The last value marks the answer as already streamed. With no title change either, there is
  // nothing left to announce.
  SessionAgentTurnExecution execution{"s1", "answer", std::nullopt, true};
  ASSERT_TRUE(emit_session_agent_completion(*m.app, *m.state, execution, ChatExchangeKind::ChatSend));
  EXPECT_TRUE(m.events->events().empty());

  execution.title_update = SessionTitleUpdate{"s1", "Spring"};
  ASSERT_TRUE(emit_session_agent_completion(*m.app, *m.state, execution, ChatExchangeKind::ChatSend));
  // Comparing the whole list also rules out any other checkpoint beside the title's.
  EXPECT_EQ(emitted_checkpoint_types(*m.events), std::vector<std::string>{"chat.session_title_updated"});
}

TEST(SessionAgentCompletion, UnstreamedAnswersAreReplayedWithTheKindsProgressText) {
  ManagedApp m;
  SessionAgentTurnExecution execution{"s1", "answer", SessionTitleUpdate{"s1", "Spring"}, false};
  ASSERT_TRUE(emit_session_agent_completion(*m.app, *m.state, execution, ChatExchangeKind::KestrixRun));
  const std::string all = Json(m.events->payloads_of("runtime:event")).dump();
  EXPECT_NE(all.find("正在执行 Kestrix 运行。"), std::string::npos);
  EXPECT_NE(all.find("chat.response_end"), std::string::npos);

  m.poison_store();
  // Drops the events of the successful call, so the emptiness check below covers the failing one
  // alone: the error must come before anything is emitted.
  m.events->clear();
  EXPECT_EQ(emit_session_agent_completion(*m.app, *m.state, execution, ChatExchangeKind::ChatSend).error().message(),
            "状态锁已损坏");
  EXPECT_TRUE(m.events->events().empty());
}

TEST(SessionAgentTurn, ATurnWithoutSessionGetsOneAndTheStageSeesItsMode) {
  ManagedApp m(agent_testing::with_model({}));
  std::optional<agent_testing::FakeChatProvider> provider;
  // The fake is built on the app's state, so it must be gone before the app is.
  provider.emplace(*m.state, agent_testing::answering("answer"));
  ChatExchangeRequest request;
  // The two texts differ so that the checks can tell them apart: the model must get the first, the
  // session title the second.
  request.message = "model text";
  request.display_content = "shown";
  request.turn_kind = ChatExchangeKind::WanderBrainstorm;
  auto execution = agent_loop::execute_prepared_session_agent_turn(m.app, *m.state, PreparedSessionAgentTurn::chat(request));
  // Copied out first, because the reset on the next line destroys the provider that recorded them.
  const auto calls = provider->calls();
  provider.reset();
  ASSERT_TRUE(execution) << execution.error();
  EXPECT_TRUE(execution->session_id.starts_with("session-"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, "model text");
  // The stage runs in the session's mode: only a wander turn asks for the answer whole.
  const std::string mode = session_manager::resolve_runtime_mode_for_session(store::AppStore{}, execution->session_id);
  // The mode was looked up in an empty store, so it rests on the session id alone. If it is
  // "wander", the call must not be streamed; with any other mode it must be.
  EXPECT_EQ(calls[0].streamed, mode != "wander") << mode;
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_messages.at(1).session_id; }), execution->session_id);
  // The session is created with the display text as title and a wander checkpoint.
  EXPECT_EQ(execution->title_update, std::nullopt);
  // The title is set when the session is created, which is why the turn reports no title update.
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_sessions.at(0).title; }), "shown");
  EXPECT_TRUE(m.read([](const store::AppStore& s) {
    return std::ranges::any_of(s.session_checkpoints, [](const auto& c) { return c.checkpoint_type == "wander-brainstorm"; });
  }));
  // One message for the question and one for the answer.
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_messages.size(); }), 2u);
  EXPECT_TRUE(m.maintenance_mirrored());
}

}  // namespace
}  // namespace vantor::agent::postprocess
