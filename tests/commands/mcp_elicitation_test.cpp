// The register of what servers ask the user: only the user's channel answers, the
// agent and the local listener are refused while the ask keeps waiting, and a form the
// page cannot draw is refused to the server instead of being shown.
#include "mcp/elicitation.h"
#include "mcp/input_requests.h"
#include "mcp/transport.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

using commands::ChannelCall;
using commands::ChannelCaller;
using namespace std::chrono_literals;

const Json kForm = {{"message", "Which colour?"},
                    {"requestedSchema",
                     {{"type", "object"},
                      {"properties", {{"colour", {{"type", "string"}, {"enum", {"red", "blue"}}, {"default", "blue"}}}}},
                      {"required", {"colour"}}}}};

struct Fixture {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  Result<Json> call(std::string channel, Json payload, ChannelCaller caller) {
    return commands::handle_channel(events, ChannelCall(std::move(channel), std::move(payload), caller), state);
  }
};

TEST(McpElicitation, OnlyTheUserAnswersAndTheAskWaitsThroughARefusal) {
  Fixture f;
  auto asked = std::async(std::launch::async, [&] {
    return elicitations(f.state).ask(f.events, {"srv", "docs", kForm}, [] { return false; });
  });
  const auto shown = f.events.wait_for(kElicitationRequiredEvent);
  ASSERT_TRUE(shown) << "no form was shown";
  const Json id = (*shown)["elicitation"]["id"];
  EXPECT_EQ((*shown)["elicitation"]["content"], (Json{{"colour", "blue"}}));

  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    for (const char* channel : {"mcp:elicitation-answer", "mcp:elicitation-pending"}) {
      auto refused = f.call(channel, Json{{"id", id}, {"action", "accept"}, {"content", {{"colour", "red"}}}}, caller);
      EXPECT_FALSE(refused) << channel;
    }
  }
  EXPECT_EQ(asked.wait_for(200ms), std::future_status::timeout) << "a refused answer ended the ask";
  ASSERT_EQ(f.call("mcp:elicitation-pending", Json::object(), ChannelCaller::front_end)->at("elicitations").size(), 1u);

  auto answered = f.call("mcp:elicitation-answer", Json{{"id", id}, {"action", "accept"}, {"content", {{"colour", "red"}}}},
                         ChannelCaller::front_end);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(asked.get(), (Json{{"result", {{"action", "accept"}, {"content", {{"colour", "red"}}}}}}));
  EXPECT_EQ(f.events.wait_for(kElicitationEndedEvent)->at("action"), "accept");
}

TEST(McpElicitation, AGivenUpCallLapsesAsCancelAndAFormThePageCannotDrawIsRefused) {
  Fixture f;
  std::atomic<bool> given_up = false;
  auto asked = std::async(std::launch::async, [&] {
    return elicitations(f.state).ask(f.events, {"srv", "docs", kForm}, [&] { return given_up.load(); });
  });
  ASSERT_TRUE(f.events.wait_for(kElicitationRequiredEvent));
  given_up = true;
  EXPECT_EQ(asked.get(), (Json{{"result", {{"action", "cancel"}}}}));
  EXPECT_EQ(elicitations(f.state).pending(), Json::array());

  const Json nested = {{"message", "Address?"},
                       {"requestedSchema",
                        {{"type", "object"}, {"properties", {{"address", {{"type", "object"}, {"properties", Json::object()}}}}}}}};
  const Json refusals[] = {
      elicitations(f.state).ask(f.events, {"srv", "docs", nested}, [] { return false; }),
      elicitations(f.state).ask(f.events, {"srv", "docs", Json{{"requestedSchema", kForm["requestedSchema"]}}},
                                [] { return false; }),
  };
  for (const Json& refusal : refusals) EXPECT_EQ(refusal["error"]["code"], -32602) << refusal;
  EXPECT_EQ(f.events.payloads_of(kElicitationRequiredEvent).size(), 1u) << "a form was shown that could not be drawn";
}

// The asks of an input-required result go through the same handler as a server's
// requests on a stream: the form reaches the user, and the answers come back under the
// keys they were asked with; an ask the client does not serve fails the call, naming it.
TEST(McpElicitation, AnInputRequiredResultsAsksAreAnsweredThroughTheSameHandler) {
  Fixture f;
  McpAbortSignal abort;
  runtime_records::McpServerRecord record;
  record.id = "srv";
  record.name = "docs";
  abort.set_server_request_handler(server_request_handler(std::make_shared<testing::EventRecorder>(), f.state, record));
  std::thread user([&] {
    auto shown = elicitations(f.state).pending();
    for (int tries = 0; shown.empty() && tries < 500; ++tries) {
      std::this_thread::sleep_for(10ms);
      shown = elicitations(f.state).pending();
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(elicitations(f.state).answer(shown[0]["id"].get<std::string>(), "accept", Json{{"colour", "red"}}));
  });
  auto answered = mcp_input_responses(abort, Json{{"pick", {{"method", "elicitation/create"}, {"params", kForm}}}});
  user.join();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, (Json{{"pick", {{"action", "accept"}, {"content", {{"colour", "red"}}}}}}));

  auto refused = mcp_input_responses(abort, Json{{"model", {{"method", "sampling/createMessage"}, {"params", Json::object()}}}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("sampling/createMessage"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace vantor::mcp
