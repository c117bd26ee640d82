#include <gtest/gtest.h>

#include <fstream>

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

  auto status = send_raw(port, http_request("POST", "/api/ipc/invoke", port, "",
                                            R"({"channel":"assistant:daemon-status"})"));
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.json()["port"], port);

  Json stopped = invoke("assistant:daemon-stop", Json::object());
  ASSERT_TRUE(stopped.contains("ok")) << stopped;
  EXPECT_FALSE(port_accepts(port));
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon
