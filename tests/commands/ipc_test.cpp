/*
 * Tests the two commands through which a shell reaches the host. ipc_invoke passes a call to the
 * dispatcher and returns its answer, while ipc_send either waits for the send handler or, for chat
 * sends and brainstorms, returns null at once and reports later through events. A Fixture supplies
 * the app handle, an event recorder and replaceable hooks, so most tests set a hook, send a call
 * and then read the answer, the recorded events or the calls the hook saw. Results of background
 * sends must be awaited before they are checked.
 */
#include "commands/ipc.h"

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::ipc {
namespace {

// Declaration order matters: state needs home, and app needs recorder and state. These three are
// shared pointers because a send can go on working after ipc_send has returned.
struct Fixture {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state =
      std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", store::AppStore{});
  std::shared_ptr<const state::ManagedAppHandle> app =
      std::make_shared<state::ManagedAppHandle>(recorder, state);
  // Empty unless a test fills them. ipc_invoke then still reaches the real dispatcher, while a
  // send that needs the send handler is refused as unknown.
  IpcHooks hooks;
  std::vector<std::pair<std::string, Json>> sent;  // channels the send handler saw
  std::mutex sent_mutex;

  // A send handler that answers from a table of channel → error (else echoes).
  void answer_with(std::map<std::string, Error> errors) {
    // The table is captured by value, since the parameter ends with this call. The fixture itself
    // is captured by pointer, so it must outlive every send that is still being handled.
    hooks.handle_send_channel = [this, errors](const std::shared_ptr<const state::ManagedAppHandle>&, const ChannelCall& call,
                                               AppState&) -> Result<Json> {
      {
        // Held only while the call is recorded. A background send may write here while the test
        // reads.
        std::lock_guard lock(sent_mutex);
        sent.emplace_back(call.channel, call.payload);
      }
      auto found = errors.find(call.channel);
      if (found != errors.end()) return fail(found->second);
      return Json{{"handled", call.channel}};
    };
  }
};

TEST(IpcInvoke, ReadsItsArgumentsAndAnswersThroughTheDispatcher) {
  Fixture f;
  auto unknown = ipc_invoke(*f.app, f.hooks, Json{{"channel", "nope:x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Vantor host does not recognize channel `nope:x`.");
  auto served = ipc_invoke(*f.app, f.hooks, Json{{"channel", "llm-readiness:get-state"}});
  ASSERT_TRUE(served) << served.error();
  EXPECT_TRUE(served->contains("reason"));
  // No channel, a channel that is not text, and arguments that are null: each is refused with a
  // message that names the `channel` key.
  for (const Json& args : {Json::object(), Json{{"channel", 5}}, Json(nullptr)}) {
    auto refused = ipc_invoke(*f.app, f.hooks, args);
    ASSERT_FALSE(refused) << args;
    EXPECT_NE(refused.error().message().find("`channel`"), std::string::npos) << refused.error();
  }
}

TEST(IpcSend, ChatSendAnswersAtOnceAndReportsFailuresAsEvents) {
  Fixture f;
  // The provider's answer of status 500: the status reaches the page from the facts.
  ErrorFacts answered;
  answered.http_status = 500;
  f.answer_with({{"chat:send-message", Error("HTTP 500 upstream broke", ErrorKind::outside_failure, answered)}});
  // The handler fails, yet the command succeeds with null: for a chat send the failure travels by
  // event only.
  auto answer = ipc_send(f.app, f.hooks,
                         Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", " s1 "}}}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  auto legacy = f.recorder->wait_for("chat:error");
  ASSERT_TRUE(legacy);
  // The payload said " s1 ", so the session id is trimmed before it goes into the events.
  EXPECT_EQ((*legacy)["sessionId"], "s1");
  EXPECT_EQ((*legacy)["detail"], "HTTP 500 upstream broke");
  EXPECT_EQ((*legacy)["httpStatus"], 500);
  // Read without waiting, so this relies on the runtime event being recorded by the time
  // chat:error is. at(0) throws if it is not there.
  auto envelope = f.recorder->payloads_of("runtime:event").at(0);
  EXPECT_EQ(envelope["eventType"], "runtime:checkpoint");
  EXPECT_EQ(envelope["sessionId"], "s1");
  EXPECT_EQ(envelope["payload"]["checkpointType"], "chat.error");
  EXPECT_EQ(envelope["payload"]["summary"], "chat execution failed");
}

TEST(IpcSend, AUserCancelIsNoError) {
  Fixture f;
  // The kind decides, not the wording: a cancel in other words is still no error, and a
  // failure worded as a cancel still is one.
  f.answer_with({{"chat:send-message", Error("stopped", ErrorKind::cancelled)},
                 {"ai:start-chat", Error("chat generation cancelled")}});
  ASSERT_TRUE(ipc_send(f.app, f.hooks, Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "a"}}}}));
  ASSERT_TRUE(ipc_send(f.app, f.hooks, Json{{"channel", "ai:start-chat"}, {"payload", {{"sessionId", "b"}}}}));
  ASSERT_TRUE(f.recorder->wait_for("chat:error"));
  auto errors = f.recorder->payloads_of("chat:error");
  // Two sends failed but only "b" may report: "a" carries the cancelled kind, while "b" merely has
  // the words of a cancel.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["sessionId"], "b");
  // The cancelled send may still be on its way to the handler, which reads this
  // fixture: the test ends only once both sends were handled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The lock ends with this inner block, before the sleep; otherwise the handler could hardly
      // get in to record its call.
      std::lock_guard lock(f.sent_mutex);
      if (f.sent.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(f.sent_mutex);
  EXPECT_EQ(f.sent.size(), 2u);
}

TEST(IpcSend, OtherChannelsWaitForTheSendHandler) {
  Fixture f;
  f.answer_with({{"chat:confirm-tool", "no such call"}});
  // Not a chat send, so the handler's own answer comes back as the result of the command, with no
  // event to wait for.
  auto cancel = ipc_send(f.app, f.hooks, Json{{"channel", "chat:cancel"}});
  ASSERT_TRUE(cancel);
  EXPECT_EQ((*cancel)["handled"], "chat:cancel");
  // Names are exact: one the chat path does not serve never reaches its handler.
  auto mixed_case = ipc_send(f.app, f.hooks, Json{{"channel", "Chat:send-message"}});
  ASSERT_FALSE(mixed_case);
  EXPECT_EQ(mixed_case.error().message(), "Vantor host does not recognize channel `Chat:send-message`.");
  auto failed = ipc_send(f.app, f.hooks, Json{{"channel", "chat:confirm-tool"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no such call");
  // The failure above went to the caller directly, so it must not be reported a second time as an
  // event.
  EXPECT_TRUE(f.recorder->events().empty());
  // Three sends but two records: the wrongly cased name was refused before the handler.
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_TRUE(f.sent[0].second.is_null()) << "an absent payload is null";
}

TEST(IpcSend, WithoutASendHandlerTheChannelIsUnknown) {
  Fixture f;
  // The name is one the chat path serves, but with no hook set there is nobody to serve it, and
  // the refusal is worded as for any unknown channel.
  auto answer = ipc_send(f.app, f.hooks, Json{{"channel", "chat:cancel"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Vantor host does not recognize channel `chat:cancel`.");
}

TEST(IpcSend, BrainstormResultsArriveAsEvents) {
  Fixture f;
  // No send handler is set here, so a brainstorm does not depend on one. The request has no id,
  // and the event then carries an empty requestId instead of leaving the key out.
  ASSERT_TRUE(ipc_send(f.app, f.hooks, Json{{"channel", "wander:brainstorm"}, {"payload", Json::object()}}));
  auto result = f.recorder->wait_for("wander:result");
  ASSERT_TRUE(result);
  // An empty knowledge base has too few items: the answer's keys are copied into the event.
  EXPECT_EQ(*result, (Json{{"error", "可用于漫步的素材不足 3 条，请先采集更多内容。"},
                           {"historyId", nullptr},
                           {"items", Json::array()},
                           {"requestId", ""},
                           {"result", nullptr},
                           {"validationIssues", nullptr}}));
  // Without this, the next wait could be met by the first result.
  f.recorder->clear();
  ASSERT_TRUE(ipc_send(f.app, f.hooks,
                       Json{{"channel", "wander:brainstorm"}, {"payload", {{"options", {{"requestId", "r-7"}}}}}}));
  result = f.recorder->wait_for("wander:result");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["requestId"], "r-7");
}

TEST(IpcSend, AnExceptionInTheHandlerFailsTheCommand) {
  Fixture f;
  f.hooks.handle_send_channel = [](const std::shared_ptr<const state::ManagedAppHandle>&, const ChannelCall&, AppState&) -> Result<Json> {
    // A logic_error is no runtime_error, so the test passes only if ipc_send catches it and throws
    // a runtime_error with the same text.
    throw std::logic_error("handler bug");
  };
  // EXPECT_THROW checks the type alone. The inner catch checks the text and throws again so that
  // the outer check still sees the exception.
  EXPECT_THROW(
      {
        try {
          (void)ipc_send(f.app, f.hooks, Json{{"channel", "chat:cancel"}});
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "handler bug");
          throw;
        }
      },
      std::runtime_error);
}

TEST(IpcCommands, BothAreRegistered) {
  Fixture f;
  state::CommandRegistry commands;
  register_ipc_commands(commands, f.app, f.hooks);
  ASSERT_NE(commands.find("ipc_invoke"), nullptr);
  ASSERT_NE(commands.find("ipc_send"), nullptr);
  // A registered command takes only its arguments; the app and the hooks were bound when it was
  // registered.
  auto answer = (*commands.find("ipc_invoke"))(Json{{"channel", "nope:y"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Vantor host does not recognize channel `nope:y`.");
}

// An area that writes down the calls it serves; the dispatcher walks it alone.
struct IpcServedCall {
  std::string channel;
  Json payload;
  // Taken from the call itself, not from the payload, so the test can compare the two.
  ChannelCaller caller;
};
// Global because the area is a plain function in a constexpr table and cannot capture a fixture.
// The mutex is needed since a brainstorm can be served after its send has returned.
std::mutex g_ipc_served_mutex;
std::vector<IpcServedCall> g_ipc_served;

// Takes every channel it is given and answers with a value, so each dispatched call is recorded.
ChannelOutcome ipc_recording_area(const state::AppHandle&, AppState&, const ChannelCall& call) {
  std::lock_guard lock(g_ipc_served_mutex);
  g_ipc_served.push_back({call.channel, call.payload, call.caller});
  return ChannelOutcome::value(Json{{"served", call.channel}});
}

constexpr AreaHandlerEntry kIpcRecordingAreas[] = {{"recording", &ipc_recording_area}};

// Whatever the arguments or the payload say, the shells' commands are the front end's.
TEST(IpcCommands, TheirCallsAreTheFrontEndsWhateverThePayloadClaims) {
  Fixture f;
  {
    // The list outlives a single test run, so calls left from an earlier run would spoil the count
    // below.
    std::lock_guard lock(g_ipc_served_mutex);
    g_ipc_served.clear();
  }
  std::vector<ChannelCaller> send_callers;
  // Keeps the real dispatch but gives it the recording table in place of the host's areas.
  f.hooks.handle_channel = [](const state::ManagedAppHandle& app, ChannelCall call, AppState& state) {
    return dispatch_channel(kIpcRecordingAreas, app, std::move(call), state);
  };
  f.hooks.handle_send_channel = [&](const std::shared_ptr<const state::ManagedAppHandle>&, const ChannelCall& call,
                                    AppState&) -> Result<Json> {
    send_callers.push_back(call.caller);
    return Json(nullptr);
  };
  state::CommandRegistry commands;
  register_ipc_commands(commands, f.app, f.hooks);
  // Payload keys that pretend to name another caller. They must arrive as plain data and change
  // nothing.
  const Json claims{{"caller", "agent"}, {"channelCaller", "internal"}, {"origin", "local_listener"}};

  // The second form makes the claim beside the payload too, among the command's own arguments.
  for (const Json& args : {Json{{"channel", "probe:x"}, {"payload", claims}},
                           Json{{"channel", "probe:x"}, {"payload", claims}, {"caller", "internal"}}}) {
    auto answer = (*commands.find("ipc_invoke"))(args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"served", "probe:x"}}));
  }
  ASSERT_TRUE((*commands.find("ipc_send"))(Json{{"channel", "chat:cancel"}, {"payload", claims}, {"caller", "agent"}}));
  ASSERT_TRUE((*commands.find("ipc_send"))(Json{{"channel", "wander:brainstorm"}, {"payload", claims}}));
  // Waits for the brainstorm before the lock below is taken: the recording area needs the same
  // mutex, so waiting while holding it would keep the call from being recorded.
  ASSERT_TRUE(f.recorder->wait_for("wander:result"));

  std::lock_guard lock(g_ipc_served_mutex);
  // Two invokes and the brainstorm. chat:cancel is not among them, as it went to the send handler
  // and is counted in send_callers.
  ASSERT_EQ(g_ipc_served.size(), 3u);
  for (const IpcServedCall& served : g_ipc_served) {
    EXPECT_EQ(served.caller, ChannelCaller::front_end) << served.channel;
    EXPECT_EQ(served.payload, claims) << "the payload reaches the area untouched";
  }
  EXPECT_EQ(g_ipc_served.back().channel, "wander:brainstorm");
  EXPECT_EQ(send_callers, std::vector<ChannelCaller>{ChannelCaller::front_end});
}

}  // namespace
}  // namespace vantor::commands::ipc
