/*
 * Runs the update check through the headless program over its ipc_invoke command, with a stub
 * server on loopback that answers its requests. One child lives through the whole test and keeps
 * the time of its last check, so the steps build on each other: an update found, a throttled
 * check, then forced checks against a 404 and a failing server.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/app_update/app_update.h"
#include "platform/desktop_test_support.h"
#include "platform/host.h"
#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::system {
namespace {

using namespace std::chrono_literals;

TEST(AppUpdateHeadless, ChecksAnnouncesThrottlesAndReportsServerFailures) {
  testing::CloudServiceStub server;
  server.on("/api/updates/app", testing::CloudReply{200, R"({"ready":true,"version":"v2.3.0"})"});
  testing::TempHome home;
  testing::ScopedEnvironment environment;
  // Set before the child starts, since a process gets its environment at its start.
  environment.set("VANTOR_UPDATE_BASE_URL", server.base_url());
  testing::HeadlessChild child(home);
  auto check = [&, id = 0](Json payload) mutable {
    Json answer = child.request(++id, "ipc_invoke", {{"channel", "app:check-update"}, {"payload", payload}}, 30s);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer["ok"];
  };
  auto announcements = [&] {
    std::size_t count = 0;
    for (const Json& event : child.events()) count += event["event"] == "app:update-available";
    return count;
  };

  Json found = check(Json::object());
  EXPECT_EQ(found["success"], true);
  EXPECT_EQ(found["hasUpdate"], true);
  EXPECT_EQ(found["notice"]["latestVersion"], "2.3.0");
  EXPECT_EQ(found["notice"]["currentVersion"], "2.2.0");
  EXPECT_EQ(announcements(), 1u);

  Json throttled = check(Json::object());
  EXPECT_EQ(throttled, (Json{{"hasUpdate", false},
                             {"message", "Update check skipped due to interval throttling"},
                             {"success", true},
                             {"throttled", true}}));

  server.on("/api/updates/app", testing::CloudReply{404, "{}"});
  // Without force the interval would still hold and the new reply would not be asked for. A 404 is
  // no failure, only no known release.
  Json unknown = check({{"force", true}});
  EXPECT_EQ(unknown["success"], true);
  EXPECT_EQ(unknown["hasUpdate"], false);
  EXPECT_EQ(unknown["notice"]["htmlUrl"], app_download_page_url());

  server.on("/api/updates/app", testing::CloudReply{500, "<html><body>Internal error</body></html>"});
  Json broken = check({{"force", true}});
  EXPECT_EQ(broken["success"], false);
  EXPECT_NE(broken["message"].get<std::string>().find("expected value"), std::string::npos) << broken.dump();
  EXPECT_EQ(announcements(), 1u);

  auto sent = server.requests_to("/api/updates/app");
  // Four checks but three requests, because the throttled one sent none.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.query, "platform=linux&arch=" + platform::host::service_arch_name() + "&currentVersion=2.2.0");
    EXPECT_EQ(request.headers.at("user-agent"), "Vantor/2.2.0");
  }
#if defined(__x86_64__)
  // Pins the name for this processor; the check in the loop takes it from the host helper and
  // would follow it if it changed.
  EXPECT_EQ(sent[0].query, "platform=linux&arch=x64&currentVersion=2.2.0");
#endif
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::commands::system
