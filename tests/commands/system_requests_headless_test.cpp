// The application, logs and report channels read their requests once, through the real
// program: a field they do not take, or one of the wrong kind, is refused naming it
// before anything is written, stored or asked of the update server; the shapes the page
// sends still answer as they did.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_test_support.h"
#include "support/cloud_service_stub.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::system_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUpdatePath = "/api/updates/app";

// What the program writes whatever the calls do: its own log lines, and the model
// configuration it saves once after start-up.
bool background_file(std::string_view relative) {
  return relative.starts_with("model-config.json") || relative.starts_with("logs/current");
}

TEST(SystemRequestsHeadless, RefusedFieldsChangeNothingAndThePageShapesStillAnswer) {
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

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"app:check-update", {{"force", "true"}}, "请求参数 `force` 应为布尔值"},
      {"app:open-path", {{"path", 5}}, "请求参数 `path` 应为文本"},
      {"app:open-release-page", {{"url", Json::array()}}, "请求参数 `url` 应为文本"},
      {"clipboard:write-html", {{"text", 1}}, "请求参数 `text` 应为文本"},
      {"ai-model-manager:resolve", {{"scope", 3}}, "请求参数 `scope` 应为文本"},
      {"ai-model-manager:resolve", {{"scope", "chat"}, {"apiKey", 5}}, "请求参数 `apiKey` 应为文本"},
      {"logs:get-recent", {{"limit", "5"}}, "请求参数 `limit` 应为整数"},
      {"logs:append-renderer", {{"message", 3}}, "请求参数 `message` 应为文本"},
      {"logs:set-upload-consent", {{"consent", true}}, "请求参数 `consent` 应为文本"},
      {"logs:set-upload-consent", {{"consent", "always"}, {"autoSendSameCrash", "yes"}},
       "请求参数 `autoSendSameCrash` 应为布尔值"},
      {"logs:export-bundle", {{"reportId", 7}}, "请求参数 `reportId` 应为文本"},
      {"logs:export-bundle", {{"includeAdvancedContext", 1}}, "请求参数 `includeAdvancedContext` 应为布尔值"},
      {"logs:dismiss-report", {{"reportId", Json::array({report})}}, "请求参数 `reportId` 应为文本"},
      {"logs:create-feedback-report", {{"content", "it broke"}, {"uploadNow", "no"}}, "请求参数 `uploadNow` 应为布尔值"},
      {"logs:create-feedback-report", {{"content", "it broke"}, {"title", 12}}, "请求参数 `title` 应为文本"},
  };
  // A chat channel is answered once the start-up steps (the first store save among them)
  // are done: nothing of theirs lands between the looks at the folder below.
  ASSERT_TRUE(invoke("chat:get-sessions", nullptr).contains("ok"));
  const fs::path data = home.config() / "Vantor";
  const testing::FolderSnapshotOptions options{.folders = true, .skip = background_file};
  const auto before = testing::folder_snapshot(data, options);
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(data, options)), std::vector<std::string>{});
  EXPECT_TRUE(server.requests_to(kUpdatePath).empty());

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
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::system_requests_headless
