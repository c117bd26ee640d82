// The skills channels and the provider checks read their requests once, through the real
// program: a marketplace request that does not read is refused naming the field (and
// never showing a key that came with it), a key of another kind elsewhere is missing, and
// neither writes a skill file or asks the endpoint typed in; the shapes the page and the
// workflow tool send still answer.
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

TEST(SkillsRequestsHeadless, RefusedAndMissingFieldsWriteNothingAskNoEndpointAndCallerShapesStillAnswer) {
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
  // The marketplace requests are typed records: one that does not read is refused with
  // the reader's message after the channel's label. The other channels read their keys
  // as the payload accessors do: of another kind, a key is missing and takes the
  // channel's own answer to that.
  const std::vector<Case> refused = {
      {"skills:marketplace", {{"url", 5}}, "skills:marketplace payload invalid: 请求参数 `url` 应为文本"},
      {"skills:marketplace", nullptr, "skills:marketplace payload invalid: 请求参数应为 JSON 对象"},
      {"skills:market-install", {{"slug", 5}}, "skills:market-install payload invalid: 请求参数 `slug` 应为文本"},
      {"skills:market-install", {{"id", "m1"}, {"repo", Json::object()}},
       "skills:market-install payload invalid: 请求参数 `repo` 应为文本"},
      {"skills:market-install", Json::array({"press-kit", 3}), "skills:market-install payload invalid: 请求参数 `id` 应为文本"},
      {"skills:market-install", "press-kit", "skills:market-install payload invalid: 请求参数应为 JSON 对象"},
      {"skills:invoke", {{"name", 3}, {"sessionId", 3}}, "技能名称不能为空"},
  };
  const std::vector<std::pair<std::string, Json>> missing = {
      {"skills:create", {{"name", 7}}},
      {"skills:enable", {{"name", Json::array({"press-kit"})}}},
      {"skills:uninstall", {{"name", 1}, {"scope", "user"}}},
      {"skills:install-from-repo", {{"source", 5}, {"paths", "a"}}},
      {"skills:install-from-repo", {{"url", Json::array()}, {"paths", Json::array({1})}}},
  };
  const testing::FolderSnapshotOptions options{.folders = true};
  const auto before = testing::folder_snapshot(skills_root, options);
  for (const auto& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer["error"], c.error) << c.channel << " " << c.payload;
    EXPECT_EQ(answer.dump().find(secret), std::string::npos) << answer;
  }
  for (const auto& [channel, payload] : missing) {
    const Json answer = invoke(channel, payload);
    EXPECT_EQ(answer["ok"]["success"], false) << channel << " " << payload << " answered " << answer;
  }
  EXPECT_TRUE(invoke("skills:list", {{"includeBody", "yes"}})["ok"][0].contains("body"));
  const Json unprotocolled = invoke("ai:detect-protocol", {{"baseURL", 1}});
  EXPECT_EQ(unprotocolled["ok"]["success"], true) << unprotocolled;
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
