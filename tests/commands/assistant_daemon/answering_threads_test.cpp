// The listener answers on threads it keeps: a request whose answer takes long (an agent
// turn) holds up no other, the threads it used take later requests, and a stop lets
// the answers under way finish.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_test_support.h"
#include "commands/assistant_daemon/channel.h"
#include "commands/assistant_daemon/daemon_fixture.h"

namespace vantor::commands::assistant_daemon {
namespace {

using agent_testing::ManagedApp;
using testing::FakeChatProvider;
using testing::ProviderCall;
using namespace testing::daemon_fixture;

Result<Json> answering_call(ManagedApp& m, const std::string& channel, Json payload = Json::object()) {
  auto outcome = handle_assistant_daemon_channel(*m.app, *m.state, ChannelCall(channel, std::move(payload), ChannelCaller::front_end));
  if (outcome.is_not_mine()) return fail("not mine");
  return std::move(outcome).into_result();
}

// A model whose turns wait until the test lets them go, counting who is waiting.
struct HeldListenerTurns {
  std::mutex lock;
  std::condition_variable changed;
  int waiting = 0;
  bool released = false;

  Result<std::string> turn(const ProviderCall& call) {
    std::unique_lock guard(lock);
    ++waiting;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
    return "pong: " + call.message;
  }
  bool wait_for_waiting(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return waiting >= count; });
  }
  void release() {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
};

// The header that carries the relay's token, made at the daemon's start.
std::string relay_token_header(ManagedApp& m) {
  auto tokens = answering_call(m, "assistant:daemon-hook-tokens");
  return "X-Auth-Token: " + (tokens ? tokens->value("relay", "") : std::string()) + "\r\n";
}

std::string held_relay_post(const std::string& token_header, int port, const std::string& text) {
  return http_request("POST", "/hooks/channel/relay", port, token_header, Json{{"text", text}}.dump());
}

TEST(AssistantDaemonAnswering, LongTurnsHoldUpNoOtherRequestAndTheirThreadsServeLaterOnes) {
  ManagedApp m(agent_testing::with_model(store::AppStore{}));
  const int port = free_loopback_port();
  HeldListenerTurns held;
  FakeChatProvider model{*m.state, [&](const ProviderCall& call) { return held.turn(call); }};
  ASSERT_TRUE(answering_call(m, "assistant:daemon-start", Json{{"port", port}}));
  const std::string relay = relay_token_header(m);

  // Two turns under way at once, each on a thread of its own.
  std::vector<std::future<RawAnswer>> turns;
  for (const char* text : {"first", "second"}) {
    turns.push_back(std::async(std::launch::async, [&relay, port, text] { return send_raw(port, held_relay_post(relay, port, text)); }));
  }
  ASSERT_TRUE(held.wait_for_waiting(2));

  // Meanwhile short requests, one after another and several at once, are all answered.
  const std::string health = http_request("GET", "/api/ipc/health", port);
  for (int i = 0; i < 20; ++i) {
    auto answer = send_raw(port, health, std::chrono::seconds(20));
    ASSERT_EQ(answer.status, 200) << "request " << i;
    EXPECT_EQ(answer.json(), (Json{{"success", true}}));
  }
  std::vector<std::future<int>> side_by_side;
  for (int i = 0; i < 8; ++i) {
    side_by_side.push_back(
        std::async(std::launch::async, [&] { return send_raw(port, health, std::chrono::seconds(20)).status; }));
  }
  for (auto& status : side_by_side) EXPECT_EQ(status.get(), 200);

  held.release();
  const char* expected[] = {"pong: first", "pong: second"};
  for (std::size_t i = 0; i < turns.size(); ++i) {
    auto answer = turns[i].get();
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json()["result"]["reply"], expected[i]);
  }

  // The threads kept from then take the next turns and requests as well.
  for (int i = 0; i < 5; ++i) {
    auto turn = send_raw(port, held_relay_post(relay, port, "again"));
    ASSERT_EQ(turn.status, 200);
    EXPECT_EQ(turn.json()["result"]["reply"], "pong: again");
    EXPECT_EQ(send_raw(port, health).status, 200);
  }
  ASSERT_TRUE(answering_call(m, "assistant:daemon-stop"));
}

TEST(AssistantDaemonAnswering, AStopLetsTheTurnUnderWayAnswer) {
  ManagedApp m(agent_testing::with_model(store::AppStore{}));
  const int port = free_loopback_port();
  HeldListenerTurns held;
  FakeChatProvider model{*m.state, [&](const ProviderCall& call) { return held.turn(call); }};
  ASSERT_TRUE(answering_call(m, "assistant:daemon-start", Json{{"port", port}}));
  const std::string relay = relay_token_header(m);

  auto turn = std::async(std::launch::async, [&relay, port] { return send_raw(port, held_relay_post(relay, port, "late")); });
  ASSERT_TRUE(held.wait_for_waiting(1));
  auto stopped = std::async(std::launch::async, [&] { return answering_call(m, "assistant:daemon-stop"); });
  // The stop waits for the answer, which comes once the turn may end.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  held.release();
  auto answer = turn.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["result"]["reply"], "pong: late");
  EXPECT_TRUE(stopped.get());
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon
