// The daemon's settings, start and hook-token channels read their requests once, through
// the real program: a field they do not take, or one of the wrong kind, is refused naming
// it (never showing a token sent beside it) before a credential is moved, a setting stored
// or the listener started; the shapes the settings page sends still answer.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::assistant_daemon_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

constexpr std::string_view kToken = "hook-token-5d1c";

// What the program writes whatever the calls do: its own log lines, the model
// configuration it saves once after start-up and the sign-in state it settles on.
bool background_file(std::string_view relative) {
  return relative.starts_with("model-config.json") || relative.starts_with("logs") ||
         relative.starts_with("auth-state.json");
}

TEST(AssistantDaemonRequestsHeadless, RefusedFieldsStoreNothingStartNothingAndThePageShapesAnswer) {
  testing::TempHome home;
  const fs::path data = home.config() / "Vantor";
  fs::create_directories(data);
  std::ofstream(data / "vantor-state.json") << Json{{"assistantState", {{"enabled", false}, {"autoStart", false}}}}.dump();
  testing::HeadlessChild child(home);
  const int port = free_loopback_port();
  int id = 0;
  auto invoke = [&](const char* channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 20s);
  };
  const Json status = invoke("assistant:daemon-status", Json::object());
  ASSERT_TRUE(status.contains("ok")) << status;
  // A log read is answered once start-up's own steps are done, its first save of the
  // settings among them, which a loaded machine may finish after the first answers.
  ASSERT_TRUE(invoke("logs:get-recent", Json::object()).contains("ok"));

  struct Case {
    const char* channel;
    Json payload;
    std::string error;
  };
  const std::string token(kToken);
  const std::vector<Case> refused = {
      {"assistant:daemon-set-config", {{"port", std::to_string(port)}}, "请求参数 `port` 应为整数"},
      {"assistant:daemon-set-config", {{"port", 1.5}}, "请求参数 `port` 应为整数"},
      {"assistant:daemon-set-config", {{"host", 5}}, "请求参数 `host` 应为文本"},
      {"assistant:daemon-set-config", {{"autoStart", "yes"}}, "请求参数 `autoStart` 应为布尔值"},
      {"assistant:daemon-start", {{"port", "any"}}, "请求参数 `port` 应为整数"},
      // A hook named by a value of another kind is none: no token is renewed.
      {"assistant:daemon-hook-token-renew", {{"hook", 1}}, "no auth token belongs to the hook "},
  };
  const testing::FolderSnapshotOptions options{.folders = true, .skip = background_file};
  const auto before = testing::folder_snapshot(data, options);
  for (const auto& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer["error"], c.error) << c.channel << " " << c.payload;
    EXPECT_EQ(answer.dump().find(token), std::string::npos) << answer;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(data, options)), std::vector<std::string>{});
  EXPECT_EQ(invoke("assistant:daemon-status", Json::object())["ok"], status["ok"]);
  EXPECT_FALSE(port_accepts(port));
  EXPECT_EQ(child.stderr_tail().find(token), std::string::npos);

  // The settings page's shapes: the address, a hook's settings, a new token, start and stop.
  const Json configured = invoke("assistant:daemon-set-config", {{"host", "127.0.0.1"}, {"port", port}});
  ASSERT_TRUE(configured.contains("ok")) << configured;
  EXPECT_EQ(configured["ok"]["port"], port);
  const Json relay = invoke("assistant:daemon-set-config", {{"relay", {{"enabled", false}}}, {"autoStart", false}});
  ASSERT_TRUE(relay.contains("ok")) << relay;
  const Json renewed = invoke("assistant:daemon-hook-token-renew", {{"hook", "relay"}});
  ASSERT_TRUE(renewed.contains("ok")) << renewed;
  EXPECT_TRUE(renewed["ok"]["relay"].is_string()) << renewed;
  const Json started = invoke("assistant:daemon-start", Json::object());
  ASSERT_TRUE(started.contains("ok")) << started;
  EXPECT_EQ(started["ok"]["listening"], true);
  EXPECT_TRUE(port_accepts(port));
  ASSERT_TRUE(invoke("assistant:daemon-stop", Json::object()).contains("ok"));
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon_requests_headless
