/*
 * Runs whole chat turns against a fake provider and checks what is left afterwards: messages,
 * session title, events and saved Kestrix outputs. A store with one user message in an untitled
 * session is wrapped in a managed application, the fake answers, fails or cancels in place of a
 * model, and the turn's result is compared with the store and the recorded events. Titles and
 * maintenance are finished by detached tasks, so tests wait for them. Two tests leave the turn out
 * and check the output saving and the title rules directly.
 */
#include "agent/chat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "agent/chat_title.h"
#include "agent/provider.h"
#include "agent_test_support.h"

namespace vantor::agent::chat {
namespace {

using agent_testing::ManagedApp;
using agent_testing::session_record;

using agent_testing::answering;
using agent_testing::FakeChatProvider;
using agent_testing::ProviderCall;
using agent_testing::with_model;

// Installs output services for one scope. They are set without naming an application, so they are
// shared by the process and must be taken out again before the next test. The end of the scope
// puts in empty services, not the earlier ones, so do not nest these.
struct ScopedKestrixServices {
  explicit ScopedKestrixServices(KestrixOutputServices services) {
    set_kestrix_output_services(std::move(services));
  }
  ~ScopedKestrixServices() { set_kestrix_output_services({}); }
};

// A send as the handler makes it: the user message is already stored.
PreparedSessionAgentTurn send_turn(const std::string& session_id, const std::string& text) {
  ChatExchangeRequest request = build_chat_send_turn(session_id, text, text, {}, std::nullopt);
  // The builder sets this to true. Left so, the turn would store the question a second time, which
  // would upset the message counts below and the titling, as that needs exactly one user message.
  request.persist_user_message = false;
  return PreparedSessionAgentTurn::chat(std::move(request));
}

// Meets both conditions for automatic titling: a placeholder title and a single user message.
store::AppStore store_with_first_user_message(const std::string& session_id, const std::string& text) {
  store::AppStore store;
  store.chat_sessions = {session_record(session_id, "New Chat")};
  store::ChatMessageRecord user;
  user.id = "message-1";
  user.session_id = session_id;
  user.role = "user";
  user.content = text;
  user.created_at = "100";
  store.chat_messages = {user};
  return store;
}

TEST(ChatSendTurn, KestrixContextFlagNeedsTheExactPrefix) {
  struct Case {
    std::optional<std::string> id;
    bool flag;
  };
  // The closing colon is part of the prefix and nothing has to follow it; case matters, and a
  // missing id never sets the flag.
  for (const auto& [id, flag] : std::vector<Case>{{"context-session:kestrix:", true},
                                                  {"context-session:kestrix:abc", true},
                                                  {"context-session:kestrix", false},
                                                  {"context-session:Kestrix:abc", false},
                                                  {std::nullopt, false}}) {
    ChatExchangeRequest request = build_chat_send_turn(id, "m", "d", {}, std::nullopt);
    EXPECT_EQ(request.kestrix_context_session, flag) << id.value_or("<none>");
    EXPECT_TRUE(request.persist_user_message);
    EXPECT_EQ(request.turn_kind, ChatExchangeKind::ChatSend);
    EXPECT_FALSE(request.completion_summary);
    EXPECT_FALSE(request.session_title);
  }
}

TEST(ChatSendTurn, AFailingProviderFailsTheTurnAndNothingFollows) {
  ManagedApp m(with_model(store_with_first_user_message("s1", "hello")));
  // The fake's error reaches the turn in the form of a refused HTTP request, which is why the
  // message below starts with a status.
  FakeChatProvider provider(*m.state, [](const ProviderCall&) -> Result<std::string> { return fail("no such model"); });
  auto result = run_chat_send_turn(m.app, *m.state, send_turn("s1", "hello"), "hello");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("AI request failed: HTTP 400 no such model")) << result.error();
  // All runtime events are searched as one text, so the title event is found wherever its name
  // stands in the payload.
  EXPECT_EQ(Json(m.events->payloads_of("runtime:event")).dump().find("chat.session_title_updated"), std::string::npos);
  // The stored question stays and no answer joins it.
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_messages.size(); }), 1u);
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_sessions[0].title; }), "New Chat");
}

TEST(ChatSendTurn, AnswerIsPersistedAnnouncedAndTheSessionTitled) {
  // The text begins with an empty line and an indent and ends with a second line, none of which
  // may reach the title.
  ManagedApp m(with_model(store_with_first_user_message("s1", "\n  写一篇关于春天的小红书笔记，要有配图建议\nmore")));
  FakeChatProvider provider(*m.state, answering("好的，这是笔记。"));
  // The last argument differs from the message on purpose: a title of "raw" would show that it was
  // taken from the wrong text.
  auto result = run_chat_send_turn(m.app, *m.state, send_turn("s1", "\n  写一篇关于春天的小红书笔记，要有配图建议\nmore"), "raw");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->payload);

  auto messages = m.read([](const store::AppStore& s) { return s.chat_messages; });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].role, "assistant");
  EXPECT_EQ(messages[1].content, "好的，这是笔记。");

  // Without a chat model the title comes from the display text: its first non-blank line.
  ASSERT_TRUE(ManagedApp::eventually([&] {
    for (const Json& event : m.events->payloads_of("runtime:event")) {
      if (event.dump().find("chat.session_title_updated") != std::string::npos) return true;
    }
    return false;
  }));
  // Read after the title event has been seen, since the title is written by a task that may finish
  // later than the turn.
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_sessions[0].title; }), "写一篇关于春天的小红书笔记，要有配图建议");
  // The maintenance task mirrors its next due time into the store.
  EXPECT_TRUE(m.maintenance_mirrored());
}

// A long answer stays in memory once: its message, its transcript record and the run
// state hold the same text.
TEST(ChatSendTurn, TheAnswerIsHeldOnceByItsMessageTranscriptAndRunState) {
  // At 256 KiB the text is long enough for extra copies to matter.
  const std::string answer(256 * 1024, 'a');
  ManagedApp m(with_model(store_with_first_user_message("s1", "hello")));
  FakeChatProvider provider(*m.state, answering(answer));
  auto result = run_chat_send_turn(m.app, *m.state, send_turn("s1", "hello"), "raw");
  ASSERT_TRUE(result) << result.error();

  // Both texts are copied out under one lock. This relies on a copied text sharing its buffer with
  // the original; otherwise the comparison below could not hold.
  const auto [message, transcript] = m.read([](const store::AppStore& s) {
    return std::pair{s.chat_messages.back().content, s.session_transcript_records.back().content};
  });
  ASSERT_EQ(message, answer);
  EXPECT_TRUE(message.shares_buffer_with(transcript));
  // The run state lives behind its own lock, apart from the store, and still has to point at the
  // same buffer after the turn has ended.
  const auto run_state = m.state->chat_runtime_states.with(
      [](const auto& states) { return states.at("s1").partial_response; }, "poisoned");
  ASSERT_TRUE(run_state);
  EXPECT_TRUE(run_state->shares_buffer_with(message));
}

TEST(ChatSendTurn, CancelledTurnFailsAndPersistsNothing) {
  ManagedApp m(with_model(store_with_first_user_message("s1", "hello")));
  // The stop arrives while the request is being answered, and the fake still returns a text. The
  // turn therefore has to look at the cancel flag again after the provider is done.
  FakeChatProvider provider(*m.state, [&](const ProviderCall&) -> Result<std::string> {
    (void)interactive_runtime_shared::request_chat_runtime_cancel(*m.state, "s1");
    return std::string("late answer");
  });
  auto result = run_chat_send_turn(m.app, *m.state, send_turn("s1", "hello"), "hello");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "chat generation cancelled");
  // The kind lets callers tell a stop from a real failure without comparing message texts.
  EXPECT_TRUE(result.error().is(ErrorKind::cancelled));
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_messages.size(); }), 1u);
  // The turn's start was told; neither the late answer nor an end of it is.
  std::string told;
  // Names and payloads of all events are joined, so the late answer would be noticed under
  // whatever event it slipped out.
  for (const auto& event : m.events->events()) told += event.name + " " + event.payload.dump() + "\n";
  EXPECT_EQ(told.find("late answer"), std::string::npos) << told;
  EXPECT_EQ(told.find("chat.response_end"), std::string::npos) << told;
}

TEST(ChatSendTurn, KestrixSessionsSaveTheirOutputsAndTellTheFrontEnd) {
  const std::string id = "context-session:kestrix:main";
  ManagedApp m(with_model(store_with_first_user_message(id, "做一份文案包")));
  FakeChatProvider provider(*m.state, answering("文案如下"));
  std::vector<std::string> saved_kinds;
  // The first service picks the kind from the text, the second saves and returns the artifacts.
  // The text holds the word looked for, so "copy" is passed on to the save and comes back in the
  // first artifact; "run" would mean the text was not handed over.
  ScopedKestrixServices services({[](std::string_view text, std::string_view) {
                                    return std::string(text.find("文案包") != std::string_view::npos ? "copy" : "run");
                                  },
                                  [](AppState&, std::string_view kind, std::string_view, std::string_view,
                                     std::string_view, std::string_view source) -> Result<std::vector<Json>> {
                                    EXPECT_EQ(source, "chat-session");
                                    return std::vector<Json>{Json{{"kind", std::string(kind)}, {"path", "/a"}},
                                                             Json{{"kind", "extra"}, {"path", "/b"}}};
                                  }});
  ASSERT_TRUE(run_chat_send_turn(m.app, *m.state, send_turn(id, "做一份文案包"), "做一份文案包"));
  // Waits for the event, as the saving need not be finished when the turn returns.
  auto payload = m.events->wait_for("kestrix:runner-message");
  ASSERT_TRUE(payload);
  // Comparing the dumped text pins the whole payload, so an added or missing key fails as well.
  EXPECT_EQ(payload->dump(),
            Json({{"artifactKind", "copy"},
                  {"artifacts", Json::array({Json{{"kind", "copy"}, {"path", "/a"}}, Json{{"kind", "extra"}, {"path", "/b"}}})},
                  {"displayContent", "做一份文案包"},
                  {"sessionId", id}})
                .dump());
  EXPECT_TRUE(m.maintenance_mirrored());
}

TEST(ChatSendTurn, FailedKestrixSaveWritesOneLineAndSendsNoEvent) {
  ManagedApp m;
  // The first round has no services installed, the second has a save that fails. Both must end in
  // the same single line.
  for (bool installed : {false, true}) {
    // Declared inside the loop so that each round removes what it installed. Being optional, it
    // leaves the first round with none.
    std::optional<ScopedKestrixServices> services;
    if (installed) {
      services.emplace(KestrixOutputServices{
          [](std::string_view, std::string_view) { return std::string("run"); },
          [](AppState&, std::string_view, std::string_view, std::string_view, std::string_view,
             std::string_view) -> Result<std::vector<Json>> { return fail("disk full"); }});
    }
    ::testing::internal::CaptureStderr();
    run_kestrix_chat_postprocess(*m.app, "复盘", "s1", "ok", "复盘");
    // The line is compared in full, so the reason "disk full" may not appear in it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Kestrix chat postprocess] failed to save outputs\n");
    EXPECT_TRUE(m.events->payloads_of("kestrix:runner-message").empty());
  }
}

TEST(ChatSendTurn, PoisonedStoreFailsTheTurnBeforeTheRuntime) {
  ManagedApp m;
  bool ran = false;
  FakeChatProvider provider(*m.state, [&](const ProviderCall&) -> Result<std::string> {
    ran = true;
    return std::string("x");
  });
  // The lock is broken before the turn starts, so its first use of the store fails and the
  // provider must not be asked.
  m.poison_store();
  auto result = run_chat_send_turn(m.app, *m.state, send_turn("s1", "hello"), "hello");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "状态锁已损坏");
  EXPECT_FALSE(ran);
}

TEST(ChatTitle, CheckAndApplyOnlyTitlePlaceholderSessionsOnce) {
  // Case and surrounding space do not matter and a blank title counts as a placeholder, but the
  // match is on the whole title.
  EXPECT_TRUE(agent::is_placeholder_session_title("  New CHAT "));
  EXPECT_TRUE(agent::is_placeholder_session_title(" \t"));
  EXPECT_FALSE(agent::is_placeholder_session_title("New Chats"));

  store::AppStore store = store_with_first_user_message("s1", "a");
  store.chat_sessions[0].title = " New CHAT ";
  store.chat_sessions.push_back(session_record("s2", "Mine"));
  store.settings = Json{{"k", 1}};
  // The check returns the store's settings along with the decision, so the title can be made
  // afterwards without reading the store again.
  EXPECT_EQ(agent::auto_title_check(store, "s1"), std::make_pair(Json{{"k", 1}}, true));
  EXPECT_EQ(agent::auto_title_check(store, "s2").second, false);
  // For an unknown session the settings come back as null, not as an empty object.
  EXPECT_EQ(agent::auto_title_check(store, "nope"), std::make_pair(Json(nullptr), false));
  store.chat_messages.push_back(store.chat_messages[0]);
  EXPECT_EQ(agent::auto_title_check(store, "s1").second, false);  // two user messages

  // The update returns the title it set, or nothing when it left the session alone.
  EXPECT_EQ(agent::auto_title_store_update(store, "s1", "春天"), std::optional<std::string>("春天"));
  EXPECT_NE(store.chat_sessions[0].updated_at, "100");
  // The placeholder is checked again at the moment of writing. A title that arrived since the
  // first check, here the one just set, is therefore not overwritten.
  EXPECT_EQ(agent::auto_title_store_update(store, "s1", "夏天"), std::nullopt);  // no placeholder now
  EXPECT_EQ(agent::auto_title_store_update(store, "s2", "x"), std::nullopt);
  EXPECT_EQ(store.chat_sessions[1].title, "Mine");
}

}  // namespace
}  // namespace vantor::agent::chat
