/*
 * Follows a chat turn from the choice of its model and session to the provider's answer, including
 * the second attempt made when a provider refuses an image sent directly. A ManagedApp holds the
 * store, and a FakeChatProvider set up on its state plays the model and records the calls, so the
 * tests can tell a retry from a single request. Later cases pin the texts the turn constructors
 * fill in and run a whole wander turn, which must leave no messages or sessions in the store.
 */
#include "agent/provider.h"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "agent/session.h"
#include "agent_test_support.h"

namespace vantor::agent::provider {
namespace {

using agent_testing::ManagedApp;
using agent_testing::FakeChatProvider;
using agent_testing::ProviderCall;
using agent_testing::with_model;

// The settings are a copy taken from the store when this is called, so later changes to the store
// do not reach the context. The mode is kept untrimmed, which lets tests pass " wander" and "chat"
// through the stage exactly as written.
ChatExchangeContext context_for(const ManagedApp& m, std::string mode) {
  ChatExchangeContext context;
  context.settings = vantor::persistence::with_store(*m.state, [](const store::AppStore& s) { return s.settings; }).value();
  context.session_id = "s1";
  context.runtime_mode = std::move(mode);
  return context;
}

TEST(ProviderStage, TheTurnTakesTheRequestedModelOnlyWhenItChoosesARouteOrTheModeIsDefaultLike) {
  using ai_model_manager::ModelOverrides;
  struct Case {
    std::string mode;
    ModelOverrides requested;
    ModelOverrides used;
  };
  // A provider name alone does not choose a route, so under "knowledge" it is dropped, while a
  // base_url does and is kept. A blank requested mode is filled from the turn's mode, but a real
  // one wins: "chat" with a requested "wander" runs as "wander". The trim that makes " chat"
  // default-like is for the comparison; the stored mode keeps its space.
  const std::vector<Case> cases = {
      {"wander", ModelOverrides{.runtime_mode = " "}, ModelOverrides{.runtime_mode = "wander"}},
      {"knowledge", ModelOverrides{.provider = "p"}, ModelOverrides{.runtime_mode = "knowledge"}},
      {" chat", ModelOverrides{.provider = "p"},  // " chat" trims to a default-like mode
       ModelOverrides{.runtime_mode = " chat", .provider = "p"}},
      {"knowledge", ModelOverrides{.base_url = "http://x"},
       ModelOverrides{.runtime_mode = "knowledge", .base_url = "http://x"}},
      {"chat", ModelOverrides{.runtime_mode = "wander"}, ModelOverrides{.runtime_mode = "wander"}},
      {"wander", ModelOverrides{}, ModelOverrides{.runtime_mode = "wander"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chat_model_overrides(c.mode, c.requested), c.used) << c.mode;
  }
}

TEST(ProviderStage, DirectMultimodalRequests) {
  EXPECT_FALSE(attachment_requested_direct_multimodal(std::nullopt));
  EXPECT_FALSE(attachment_requested_direct_multimodal(Json::array()));
  // The delivery mode is compared after trimming. A "doc" is no image, so here it is
  // requiresMultimodal that makes it count, and that must be a JSON boolean: the text "true" in
  // the next case does not.
  EXPECT_TRUE(attachment_requested_direct_multimodal(
      Json{{"deliveryMode", " direct-input "}, {"kind", "doc"}, {"requiresMultimodal", true}}));
  EXPECT_FALSE(attachment_requested_direct_multimodal(
      Json{{"deliveryMode", "direct-input"}, {"kind", "doc"}, {"requiresMultimodal", "true"}}));
  // Arrays are searched in depth, so one direct image inside a nested array is enough for the
  // whole attachment.
  EXPECT_TRUE(attachment_requested_direct_multimodal(
      Json::array({Json{{"kind", "text"}}, Json::array({Json{{"deliveryMode", "direct-input"}, {"kind", "image"}}})})));
  // An image kind is not enough by itself; with "tool-read" delivery it is no direct input.
  EXPECT_FALSE(attachment_requested_direct_multimodal(Json{{"deliveryMode", "tool-read"}, {"kind", "image"}}));
}

// A provider's answer of `status` in its own words.
Error provider_said(std::uint16_t status, std::string said) {
  ErrorFacts facts;
  facts.http_status = status;
  // The provider's words are kept apart from the full message, because the refusal check must tell
  // them from text this program wrote. They are copied here since the message below needs them
  // too.
  facts.provider_message = said;
  return Error("AI request failed: HTTP " + std::to_string(status) + " " + said, ErrorKind::outside_failure,
               std::move(facts));
}

TEST(ProviderStage, ARejectedDirectMediaInputIsRetriedOnceWithToolReadDelivery) {
  const Json attachment = Json::array({Json{{"kind", "text"}}, Json{{"deliveryMode", "direct-input"}, {"kind", "image"}}, 7});
  const Json fallback = tool_read_fallback_attachment(attachment);
  // The text entry had no deliveryMode and still gets "tool-read", while the number 7, which is
  // not an object, passes through unchanged.
  EXPECT_EQ(fallback[0]["deliveryMode"], "tool-read");
  EXPECT_EQ(fallback[1]["deliveryMode"], "tool-read");
  EXPECT_EQ(fallback[1]["multimodalFallbackReason"], "provider-rejected-direct-media-input");
  EXPECT_EQ(fallback[2], 7);

  ManagedApp m(with_model({}));
  std::atomic<int> asked = 0;
  // The optional lets later steps swap in another fake: emplace destroys the old one before
  // building the next, so its recorded calls start from zero. The counter is declared earlier and
  // so outlives the callbacks that refer to it.
  std::optional<FakeChatProvider> provider;
  provider.emplace(*m.state, [&](const ProviderCall&) -> Result<std::string> {
    // The first request is refused and the second answered, so "read it" can only come from the
    // retry. The capitals in the refusal must not keep it from being recognised.
    if (++asked == 1) return fail(provider_said(400, "Model does NOT SUPPORT IMAGE input"));
    return std::string("read it");
  });
  auto answer = resolve_chat_exchange_response_stage(m.app.get(), *m.state, context_for(m, " wander"), "m", {},
                                                     attachment, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text, "read it");
  EXPECT_TRUE(answer->streamed);  // only exactly "wander" is not
  // Two calls are the refused request and its one retry.
  EXPECT_EQ(provider->calls().size(), 2u);

  // A failing retry reports the first error; an error without a marker is not retried.
  asked = 0;
  provider.emplace(*m.state, [&](const ProviderCall&) -> Result<std::string> {
    return fail(++asked == 1 ? provider_said(400, "vision unsupported") : provider_said(400, "second"));
  });
  auto first = resolve_chat_exchange_response_stage(m.app.get(), *m.state, context_for(m, " wander"), "m", {},
                                                    attachment, std::nullopt);
  ASSERT_FALSE(first);
  // Only the start is compared, which leaves room for text added after the provider's words.
  // "second" would show here if the retry's error had replaced the first.
  EXPECT_TRUE(first.error().message().starts_with("AI request failed: HTTP 400 vision unsupported")) << first.error();
  EXPECT_EQ(provider->calls().size(), 2u);
  provider.emplace(*m.state, [&](const ProviderCall&) -> Result<std::string> {
    return fail(provider_said(400, "context length exceeded"));
  });
  auto plain = resolve_chat_exchange_response_stage(m.app.get(), *m.state, context_for(m, "chat"), "m", {}, attachment,
                                                    std::nullopt);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().message().starts_with("AI request failed: HTTP 400 context length exceeded")) << plain.error();
  // The attachment is the same direct image as before, so the single call shows that the wording
  // of the error decides on a retry, not the attachment or the status 400.
  EXPECT_EQ(provider->calls().size(), 1u);
  // Only the provider's own words count: a text of this program's that names vision is
  // no refusal of the media.
  EXPECT_TRUE(rejects_direct_media_input(provider_said(400, "Model does NOT SUPPORT IMAGE input")));
  EXPECT_FALSE(rejects_direct_media_input(provider_said(500, "internal error")));
  // This Error is built from a text alone and carries no provider_message.
  EXPECT_FALSE(rejects_direct_media_input(Error("the vision model said: image input")));
}

TEST(ProviderStage, PlainFailuresAndTheOnboardingReply) {
  ManagedApp bare;
  // A reply prepared beforehand is returned before the app handle or the model is looked at: here
  // the handle is null and no model is configured, yet the turn succeeds.
  auto reply = resolve_chat_exchange_response_stage(nullptr, *bare.state, context_for(bare, "chat"), "m", {},
                                                    std::nullopt, std::string("interview"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "interview");
  EXPECT_FALSE(reply->streamed);
  // Both the handle and a model are lacking here, and the handle is reported first. The next call
  // supplies the handle and so gets as far as the model error.
  EXPECT_EQ(resolve_chat_exchange_response_stage(nullptr, *bare.state, context_for(bare, "chat"), "m", {},
                                                 std::nullopt, std::nullopt)
                .error().message(),
            "App handle unavailable for runtime execution");
  EXPECT_EQ(resolve_chat_exchange_response_stage(bare.app.get(), *bare.state, context_for(bare, "chat"), "m", {},
                                                 std::nullopt, std::nullopt)
                .error().message(),
            "当前未配置可用模型");
  ManagedApp m(with_model({}));
  // Protocol names are matched by exact case; "OpenAI" is refused and quoted back as given.
  const ai_model_manager::ModelOverrides capital{.protocol = "OpenAI"};
  EXPECT_EQ(resolve_chat_exchange_response_stage(m.app.get(), *m.state, context_for(m, "chat"), "m", capital,
                                                 std::nullopt, std::nullopt)
                .error().message(),
            "unsupported runtime protocol: OpenAI");
}

TEST(ExchangeContext, SettlesTheSessionAndItsMode) {
  ManagedApp m;
  auto fresh = session::resolve_chat_exchange_context(*m.state, std::nullopt, ChatExchangeKind::ChatSend);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->session_id.starts_with("session-"));
  EXPECT_FALSE(fresh->onboarding_due);
  // A given session id is used as it stands, spaces included, as trimming could point the turn at
  // a different session.
  auto spaced = session::resolve_chat_exchange_context(*m.state, std::string(" s "), ChatExchangeKind::ChatSend);
  EXPECT_EQ(spaced->session_id, " s ");
  // The mode comes from the id itself: the part after "context-session:" names it.
  auto bound = session::resolve_chat_exchange_context(*m.state, std::string("context-session:wander:x"),
                                                      ChatExchangeKind::ChatSend);
  EXPECT_EQ(bound->runtime_mode, "wander");
  // Poisoning comes last because the store cannot be used afterwards. Even a turn without a
  // session id needs the store, so it fails too.
  m.poison_store();
  EXPECT_EQ(session::resolve_chat_exchange_context(*m.state, std::nullopt, ChatExchangeKind::ChatSend).error().message(),
            "状态锁已损坏");
}

TEST(ExchangeContext, FirstAssistantTurn) {
  store::AppStore store;
  auto message = [](std::string role) {
    store::ChatMessageRecord record;
    record.session_id = "s";
    record.role = std::move(role);
    return record;
  };
  EXPECT_TRUE(is_first_assistant_turn_for_session(store, "s"));
  store.chat_messages = {message("user"), message("system"), message("tool")};
  // The turn's own question may already be stored, so one user message still counts as the first
  // turn; system and tool messages do not matter. A second user message or any assistant message
  // ends it.
  EXPECT_TRUE(is_first_assistant_turn_for_session(store, "s"));
  store.chat_messages.push_back(message("user"));
  EXPECT_FALSE(is_first_assistant_turn_for_session(store, "s"));
  store.chat_messages = {message("assistant")};
  EXPECT_FALSE(is_first_assistant_turn_for_session(store, "s"));
}

TEST(TurnConstructors, FixedTextsOfEachRoad) {
  auto kestrix = KestrixRunTurn::new_with_user_persistence("日报", "k1", "go", std::nullopt, false);
  EXPECT_EQ(kestrix.request.display_content, "Vantor 执行 · 日报");
  EXPECT_EQ(kestrix.request.completion_summary, std::optional<std::string>("Vantor completed 日报"));
  EXPECT_EQ(kestrix.request.session_title, std::optional<std::string>("Vantor"));
  EXPECT_FALSE(kestrix.request.persist_user_message);
  EXPECT_EQ(kestrix.request.turn_kind, ChatExchangeKind::KestrixRun);
  // A given title replaces the default "Vantor".
  EXPECT_EQ(KestrixRunTurn::new_with_user_persistence("r", "k", "m", std::string("T"), true).request.session_title,
            std::optional<std::string>("T"));

  auto daemon = AssistantDaemonTurn::new_turn("weixin", "d1", "hi");
  EXPECT_EQ(daemon.request.display_content, "助手请求 · weixin");
  EXPECT_EQ(daemon.request.completion_summary, std::optional<std::string>("Assistant daemon handled weixin"));
  EXPECT_EQ(daemon.request.session_title, std::optional<std::string>("Assistant · weixin"));
  EXPECT_EQ(PreparedSessionAgentTurn::assistant_daemon(daemon).request().turn_kind, ChatExchangeKind::AssistantDaemon);

  const ai_model_manager::ModelOverrides config{.model = "w"};
  auto wander = PreparedWanderTurn::new_turn("w1", "prompt", config);
  EXPECT_EQ(wander.request.display_content, "Wander 漫步");
  EXPECT_EQ(wander.request.session_title, std::optional<std::string>("Wander Deep Think"));
  EXPECT_EQ(wander.request.model_overrides, config);
  EXPECT_EQ(wander.request.turn_kind, ChatExchangeKind::WanderBrainstorm);
}

TEST(WanderTurn, StoresNothingAndSendsNoAttachment) {
  ManagedApp m(with_model({}));
  FakeChatProvider provider(*m.state, agent_testing::answering("{\"ideas\":[]}"));
  auto turn = PreparedWanderTurn::new_turn("context-session:wander:r1", "prompt", {});
  // The image is set by hand on the finished request, so the run itself has to leave it out.
  turn.request.attachment = Json{{"kind", "image"}};
  auto done = wander::execute_prepared_wander_turn(*m.app, *m.state, turn);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->response, "{\"ideas\":[]}");
  EXPECT_FALSE(done->streamed);
  EXPECT_FALSE(done->title_update);
  // The image is not named in the prompt. (The wander runtime may ask again, reminding
  // the model to read the materials.)
  const auto calls = provider.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].message, "prompt");
  // Sizes cannot be negative, so a sum of zero means that both lists are empty.
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_messages.size() + s.chat_sessions.size(); }), 0u);
  // No cancel request may remain for the session once the turn is over.
  EXPECT_FALSE(interactive_runtime_shared::is_chat_runtime_cancel_requested(*m.state, "context-session:wander:r1"));
}

}  // namespace
}  // namespace vantor::agent::provider
