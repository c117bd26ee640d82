// The application, logs and report channels read their requests once, through the real
// program: the shapes the page sends answer as they did, and a text or a flag of another
// kind is absent, as the payload accessors read it.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_test_support.h"
#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::system_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUpdatePath = "/api/updates/app";

TEST(SystemRequestsHeadless, ThePageShapesAnswerAndWrongKindsAreAbsent) {
  testing::CloudServiceStub server;
  server.on(kUpdatePath, testing::CloudReply{200, R"({"ready":true,"version":"v2.3.0"})"});
  testing::TempHome home;
  testing::ScopedEnvironment environment;
  environment.set("VANTOR_UPDATE_BASE_URL", server.base_url());
  // The local listener stays off: starting, it writes its state into the store whenever
  // it gets there, whatever the calls do.
  fs::create_directories(home.config() / "Vantor");
  std::ofstream(home.config() / "Vantor" / "vantor-state.json")
      << Json{{"assistantState", {{"enabled", false}, {"autoStart", false}}}}.dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };
  // A report to act on, made the way the settings page makes one.
  const Json exported = invoke("logs:export-bundle", Json::object());
  ASSERT_TRUE(exported.contains("ok")) << exported;
  const std::string report = exported["ok"]["reportId"];

  // The page's shapes.
  const Json checked = invoke("app:check-update", {{"force", true}});
  ASSERT_TRUE(checked.contains("ok")) << checked;
  EXPECT_EQ(checked["ok"]["hasUpdate"], true);
  EXPECT_EQ(server.requests_to(kUpdatePath).size(), 1u);
  const Json recent = invoke("logs:get-recent", {{"limit", 5}});
  ASSERT_TRUE(recent.contains("ok")) << recent;
  EXPECT_LE(recent["ok"]["lines"].size(), 5u);
  const Json route = invoke("ai-model-manager:resolve", {{"scope", "chat"}});
  ASSERT_TRUE(route.contains("ok")) << route;
  EXPECT_FALSE(route["ok"].contains("apiKey"));
  const Json consent = invoke("logs:set-upload-consent", {{"consent", "never"}, {"autoSendSameCrash", false}});
  ASSERT_TRUE(consent.contains("ok")) << consent;
  const Json again = invoke("logs:export-bundle", {{"reportId", report}});
  ASSERT_TRUE(again.contains("ok")) << again;
  EXPECT_EQ(again["ok"]["reportId"], report);
  const Json dismissed = invoke("logs:dismiss-report", {{"reportId", report}});
  ASSERT_TRUE(dismissed.contains("ok")) << dismissed;
  // The fields other callers send: the renderer's log line and a report kept for later.
  const Json logged = invoke("logs:append-renderer", {{"level", "info"},
                                                      {"category", "test"},
                                                      {"event", "test.line"},
                                                      {"message", "hello"},
                                                      {"fields", {{"k", 1}}}});
  ASSERT_TRUE(logged.contains("ok")) << logged;
  const Json feedback = invoke("logs:create-feedback-report", {{"content", "it broke"}, {"uploadNow", false}});
  ASSERT_TRUE(feedback.contains("ok")) << feedback;
  EXPECT_EQ(feedback["ok"]["uploaded"], false);

  // A text or a flag of another kind is absent, as the payload accessors read it: the
  // channel takes its default, or gives its own answer to what is missing.
  const Json unforced = invoke("app:check-update", {{"force", "true"}});
  EXPECT_EQ(unforced["ok"]["throttled"], true) << unforced;
  EXPECT_EQ(server.requests_to(kUpdatePath).size(), 1u);
  EXPECT_EQ(invoke("app:open-path", {{"path", 5}})["error"], "path is required");
  EXPECT_EQ(invoke("logs:dismiss-report", {{"reportId", Json::array({report})}})["error"], "reportId is required");
  EXPECT_EQ(invoke("logs:create-feedback-report", {{"content", 5}})["error"], "请填写问题描述");
  const Json unresolved = invoke("ai-model-manager:resolve", {{"scope", 3}, {"action", Json::array()}});
  ASSERT_TRUE(unresolved.contains("ok")) << unresolved;
  EXPECT_FALSE(unresolved["ok"].contains("apiKey"));
  EXPECT_LE(invoke("logs:get-recent", {{"limit", "5"}})["ok"]["lines"].size(), 200u);
  for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
           {"logs:append-renderer", {{"message", 3}}},
           {"logs:set-upload-consent", {{"consent", true}, {"autoSendSameCrash", "yes"}}},
           {"logs:create-feedback-report", {{"content", "it broke"}, {"uploadNow", "no"}, {"title", 12}}}}) {
    const Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " answered " << answer;
  }
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::system_requests_headless
