// The skills channels and the provider checks read their requests once, through the real
// program: a field they do not take, or one of the wrong kind, is refused naming it (and
// never showing a key that came with it) before a skill file is written or the endpoint
// typed in is asked; the shapes the page and the workflow tool send still answer.
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_test_support.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::skills_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kSecret = "sk-secret-7f3a";

TEST(SkillsRequestsHeadless, RefusedFieldsWriteNothingAskNoEndpointAndCallerShapesStillAnswer) {
  std::atomic<int> asked = 0;
  testing::StubServer provider;
  // A list that takes only the key, so that it proves the key by itself.
  provider.server().Get("/v1/models", [&](const httplib::Request& request, httplib::Response& response) {
    ++asked;
    if (request.get_header_value("Authorization") != "Bearer " + std::string(kSecret)) {
      response.status = 401;
      response.set_content(R"({"error":{"message":"missing key"}})", "application/json");
      return;
    }
    response.set_content(R"({"data":[{"id":"m1"}]})", "application/json");
  });
  // The same loopback server plays the host the skill market's index is read from.
  provider.server().Get(R"(/.*/community-skills\.json)", [&](const httplib::Request&, httplib::Response& response) {
    ++asked;
    response.set_content("[]", "application/json");
  });
  provider.start();
  testing::TempHome home;
  testing::ScopedEnvironment environment;
  environment.set("VANTOR_SKILL_MARKET_RAW_BASE", provider.base_url() + "/");
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  // The workflow tool's create, then the page's list with bodies.
  const Json created = invoke("skills:create", {{"name", "press-kit"}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string location = created["ok"]["location"];
  // The skills root the skill went to ("<root>/press-kit/SKILL.md").
  const fs::path skills_root = fs::path(created["ok"]["path"].get<std::string>()).parent_path().parent_path();
  const Json listed = invoke("skills:list", {{"includeBody", true}});
  ASSERT_TRUE(listed.contains("ok")) << listed;

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::string v1 = provider.base_url() + "/v1";
  const std::string secret(kSecret);
  const std::vector<Case> refused = {
      {"skills:list", {{"includeBody", "yes"}}, "请求参数 `includeBody` 应为布尔值"},
      {"skills:save", {{"location", location}, {"content", 5}}, "请求参数 `content` 应为文本"},
      {"skills:create", {{"name", 7}}, "请求参数 `name` 应为文本"},
      {"skills:enable", {{"name", Json::array({"press-kit"})}}, "请求参数 `name` 应为文本"},
      {"skills:uninstall", {{"name", "press-kit"}, {"scope", 1}}, "请求参数 `scope` 应为文本"},
      {"skills:invoke", {{"name", "press-kit"}, {"sessionId", 3}}, "请求参数 `sessionId` 应为文本"},
      {"skills:install-from-repo", {{"source", "owner/repo"}, {"paths", "a"}}, "请求参数 `paths` 应为列表"},
      {"skills:install-from-repo", {{"source", "owner/repo"}, {"paths", Json::array({1})}},
       "请求参数 `paths[0]` 应为文本"},
      {"skills:marketplace", {{"url", 5}}, "请求参数 `url` 应为文本"},
      {"skills:marketplace", nullptr, "请求参数应为 JSON 对象"},
      {"skills:market-install", {{"slug", 5}}, "请求参数 `slug` 应为文本"},
      {"skills:market-install", {{"id", "m1"}, {"repo", Json::object()}}, "请求参数 `repo` 应为文本"},
      {"skills:market-install", Json::array({"press-kit", 3}), "请求参数 `id` 应为文本"},
      {"skills:market-install", "press-kit", "请求参数应为 JSON 对象"},
      {"ai:detect-protocol", {{"baseURL", 1}}, "请求参数 `baseURL` 应为文本"},
      {"ai:test-connection", {{"baseURL", v1}, {"apiKey", 12345}}, "请求参数 `apiKey` 应为文本"},
      {"ai:test-connection", {{"baseURL", v1}, {"apiKey", secret}, {"model", false}}, "请求参数 `model` 应为文本"},
  };
  const testing::FolderSnapshotOptions options{.folders = true};
  const auto before = testing::folder_snapshot(skills_root, options);
  for (const auto& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer["error"], c.error) << c.channel << " " << c.payload;
    EXPECT_EQ(answer.dump().find(secret), std::string::npos) << answer;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(skills_root, options)), std::vector<std::string>{});
  EXPECT_EQ(invoke("skills:list", {{"includeBody", true}})["ok"], listed["ok"]);
  EXPECT_EQ(asked.load(), 0);
  EXPECT_EQ(child.stderr_tail().find(secret), std::string::npos);

  // The page's and the workflow tool's shapes; the market's index is read for the listing.
  const Json market = invoke("skills:marketplace", Json::object());
  ASSERT_TRUE(market.contains("ok")) << market;
  EXPECT_EQ(market["ok"]["skills"], Json::array());
  EXPECT_EQ(asked.load(), 1);
  ASSERT_TRUE(invoke("skills:marketplace", Json::array()).contains("ok"));
  const Json saved = invoke("skills:save", {{"location", location}, {"content", "# press kit\nsteps"}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  ASSERT_TRUE(invoke("skills:disable", {{"name", "press-kit"}}).contains("ok"));
  ASSERT_TRUE(invoke("skills:enable", {{"name", "press-kit"}}).contains("ok"));
  const Json invoked =
      invoke("skills:invoke", {{"name", "press-kit"}, {"sessionId", nullptr}, {"runtimeMode", "chat"}});
  EXPECT_FALSE(invoked.value("error", "").starts_with("请求参数")) << invoked;
  const Json detected = invoke("ai:detect-protocol", {{"baseURL", v1}, {"presetId", "custom"}, {"protocol", ""}});
  ASSERT_TRUE(detected.contains("ok")) << detected;
  EXPECT_EQ(detected["ok"]["success"], true);
  const Json tested = invoke("ai:test-connection", {{"baseURL", v1},
                                                    {"apiKey", secret},
                                                    {"presetId", "custom"},
                                                    {"protocol", "openai"},
                                                    {"model", ""}});
  ASSERT_TRUE(tested.contains("ok")) << tested;
  EXPECT_EQ(tested["ok"]["success"], true) << tested;
  EXPECT_EQ(tested["ok"]["models"], Json::array({"m1"}));
  EXPECT_EQ(tested.dump().find(secret), std::string::npos);
  EXPECT_GE(asked.load(), 3);
  const Json removed = invoke("skills:uninstall", {{"name", "press-kit"}, {"scope", nullptr}});
  ASSERT_TRUE(removed.contains("ok")) << removed;
  EXPECT_EQ(removed["ok"]["success"], true) << removed;
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::skills_requests_headless
