#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::assistant_daemon {
namespace {

using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

// The real program: the daemon is configured and started through the shell's channel
// command, then spoken to over loopback like a browser extension or a local tool.
TEST(AssistantDaemonHeadless, StartedFromTheShellServesLoopbackCallersUntilStopped) {
  testing::TempHome home;
  const auto state_file = home.config() / "Vantor" / "vantor-state.json";
  std::filesystem::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"assistantState", {{"enabled", false}, {"autoStart", false}}}}.dump();
  testing::HeadlessChild child(home);
  const int port = free_loopback_port();
  int id = 0;
  auto invoke = [&](const char* channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 20s);
  };

  Json configured = invoke("assistant:daemon-set-config", Json{{"port", port}});
  ASSERT_TRUE(configured.contains("ok")) << configured;
  EXPECT_EQ(configured["ok"]["port"], port);
  Json started = invoke("assistant:daemon-start", Json::object());
  ASSERT_TRUE(started.contains("ok")) << started;
  EXPECT_EQ(started["ok"]["listening"], true);

  auto health = send_raw(port, http_request("GET", "/api/knowledge/health", port,
                                            "Origin: moz-extension://abc-123\r\n"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.headers["access-control-allow-origin"], "moz-extension://abc-123");
  EXPECT_EQ(health.json()["limits"]["bodyBytes"], 16777216);
  EXPECT_EQ(health.json()["limits"]["batchItems"], 64);

  auto page = send_raw(port, http_request("GET", "/api/knowledge/health", port, "Origin: https://evil\r\n"));
  EXPECT_EQ(page.status, 403);

  auto status = send_raw(port, http_request("POST", "/api/ipc/invoke", port,
                                            ipc_secret_header(invoke("assistant:daemon-ipc-secret", Json::object())),
                                            R"({"channel":"assistant:daemon-status"})"));
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.json()["port"], port);

  Json stopped = invoke("assistant:daemon-stop", Json::object());
  ASSERT_TRUE(stopped.contains("ok")) << stopped;
  EXPECT_FALSE(port_accepts(port));
  EXPECT_EQ(child.finish(), 0);
}

// Waits for the answer with `id` to a line already sent, without sending anything.
Json await_answer(testing::HeadlessChild& child, int id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return Json();
    auto message = child.read_message(left);
    if (!message) return Json();
    if (!message->contains("event") && (*message)["id"] == id) return *message;
  }
}

// A stop asked while the listener is in the middle of a request whose channel reads the
// daemon's own slot: the listener finishes that request and ends, the stop answers, the
// program goes on answering and exits at end of input. Each channel is tried on a
// freshly restarted daemon.
TEST(AssistantDaemonHeadless, StopWhileTheListenerServesASlotReadingCallNeitherHangs) {
  testing::TempHome home;
  const auto state_file = home.config() / "Vantor" / "vantor-state.json";
  std::filesystem::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"assistantState", {{"enabled", false}, {"autoStart", false}}}}.dump();
  testing::HeadlessChild child(home);
  const int port = free_loopback_port();
  int id = 0;
  auto invoke = [&](const char* channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 10s);
  };
  ASSERT_TRUE(invoke("assistant:daemon-set-config", Json{{"port", port}}).contains("ok"));

  for (const char* channel : {"background-workers:get-pool-state", "debug:get-runtime-summary"}) {
    SCOPED_TRACE(channel);
    Json started = invoke("assistant:daemon-start", Json::object());
    ASSERT_TRUE(started.contains("ok")) << started;

    const std::string body = Json{{"channel", channel}}.dump();
    const std::string request = http_request(
        "POST", "/api/ipc/invoke", port, ipc_secret_header(invoke("assistant:daemon-ipc-secret", Json::object())), body);
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    // The head alone: the listener has taken the connection and waits for the body.
    send_all(fd, request.substr(0, request.size() - body.size()));
    std::this_thread::sleep_for(300ms);
    const int stop_id = ++id;
    child.send_line(Json{{"id", stop_id},
                         {"command", "ipc_invoke"},
                         {"args", {{"channel", "assistant:daemon-stop"}, {"payload", Json::object()}}}}
                        .dump());
    std::this_thread::sleep_for(500ms);
    send_all(fd, body);

    RawAnswer served = receive_raw(fd, 8s);
    EXPECT_EQ(served.status, 200) << served.body;
    Json stopped = await_answer(child, stop_id, 5s);
    ASSERT_TRUE(stopped.contains("ok")) << "the stop did not answer: " << stopped;
    EXPECT_EQ(stopped["ok"]["listening"], false);
    EXPECT_FALSE(port_accepts(port));

    Json status = invoke("assistant:daemon-status", Json::object());
    ASSERT_TRUE(status.contains("ok")) << status;
    EXPECT_EQ(status["ok"]["listening"], false);
  }
  EXPECT_EQ(child.finish(10s), 0);
}


std::vector<int> open_idle_connections(int port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = connect_loopback(port);
    if (fd >= 0) fds.push_back(fd);
  }
  return fds;
}

void close_all(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Connections that send nothing (another program's, and a few of the caller's own) and
// a client that trickles its head a byte at a time are held side by side with the ones
// that ask: a caller is answered at once whatever else is open; the idle and the
// trickling ones are let go after the head deadline, and a stop with connections open
// answers promptly.
TEST(AssistantDaemonHeadless, IdleAndTricklingClientsNeverHoldUpAnotherCaller) {
  ShellDaemon daemon;
  ASSERT_TRUE(daemon.started.contains("ok")) << daemon.started;
  std::optional<IdleConnectionHolder> other(std::in_place, daemon.port, 50);
  ASSERT_EQ(other->opened(), 50);
  std::vector<int> idle = open_idle_connections(daemon.port, 3);
  ASSERT_EQ(idle.size(), 3u);

  int trickling = connect_loopback(daemon.port);
  ASSERT_GE(trickling, 0);
  std::jthread trickle([&](std::stop_token done) {
    const std::string head = "POST /api/ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(400, 'x');
    for (char c : head) {
      if (done.stop_requested()) break;
      if (::send(trickling, &c, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(100ms);
    }
  });

  for (int round = 0; round < 3; ++round) {
    const auto asked = std::chrono::steady_clock::now();
    RawAnswer status = send_raw(daemon.port, daemon.status_request(), 20s);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(status.json()["port"], daemon.port);
    EXPECT_LT(took, 3s) << "a caller waited behind idle connections";
  }

  // Past the head deadline both kinds are answered and closed by the listener.
  RawAnswer idle_answer = receive_raw(idle.back(), 30s);
  idle.pop_back();
  EXPECT_EQ(idle_answer.status, 400);
  EXPECT_EQ(idle_answer.json()["error"], "HTTP request 读取超时");
  RawAnswer trickled = receive_raw(trickling, 30s);
  trickle.request_stop();
  trickle.join();
  EXPECT_EQ(trickled.status, 400);
  EXPECT_EQ(trickled.json()["error"], "HTTP request 读取超时");
  close_all(idle);

  // A stop with connections open, one of them half-way through its head.
  idle = open_idle_connections(daemon.port, 10);
  int partial = connect_loopback(daemon.port);
  ASSERT_GE(partial, 0);
  send_all(partial, "GET /api/ipc/health HTTP/1.1\r\n");
  std::this_thread::sleep_for(200ms);
  const auto asked = std::chrono::steady_clock::now();
  Json stopped = daemon.invoke("assistant:daemon-stop", Json::object(), 30s);
  ASSERT_TRUE(stopped.contains("ok")) << stopped;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s) << "the stop waited for open connections";
  EXPECT_FALSE(port_accepts(daemon.port));
  ::close(partial);
  close_all(idle);
  other.reset();
  EXPECT_EQ(daemon.child->finish(10s), 0);
}

// More open connections than one program may hold: the one past its share is answered
// 503 at once; once its connections close, the program is served again. The first
// share's worth of a user's connections are not told apart by process, so a program
// may hold up to two shares.
TEST(AssistantDaemonHeadless, AConnectionPastAProgramsShareIsAnswered503) {
  ShellDaemon daemon;
  ASSERT_TRUE(daemon.started.contains("ok")) << daemon.started;
  std::vector<int> idle = open_idle_connections(daemon.port, 32);
  ASSERT_EQ(idle.size(), 32u);
  RawAnswer refused = send_raw(daemon.port, daemon.status_request(), 4s);
  ASSERT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.json()["success"], false);
  close_all(idle);

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  RawAnswer served;
  while (std::chrono::steady_clock::now() < deadline) {
    served = send_raw(daemon.port, daemon.status_request(), 20s);
    if (served.status != 503) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(served.status, 200) << served.body;
  Json stopped = daemon.invoke("assistant:daemon-stop", Json::object(), 30s);
  ASSERT_TRUE(stopped.contains("ok")) << stopped;
  EXPECT_EQ(daemon.child->finish(10s), 0);
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon
