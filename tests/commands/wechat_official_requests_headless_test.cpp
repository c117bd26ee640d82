// The WeChat official-account channels read their requests once, through the real
// program and a stand-in of the account's API on 127.0.0.1: the shapes callers send
// still bind, publish and unbind; a key of another kind is not given, as the payload
// accessors read it, except an unbind's id, which is refused, so that a refused call or
// one missing its values neither reaches the API nor writes the store, the secrets or a
// draft.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_test_support.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WechatOfficialRequestsHeadless, CallersShapesAreServedAndWrongKindsAreNotGivenBeforeTheApi) {
  testing::TempHome home;
  std::atomic<int> api_calls = 0;
  testing::StubServer api;
  api.server().Get("/cgi-bin/token", [&](const httplib::Request&, httplib::Response& response) {
    ++api_calls;
    response.set_content(R"({"access_token":"tok-1","expires_in":7200})", "application/json");
  });
  api.server().Post("/cgi-bin/draft/add", [&](const httplib::Request&, httplib::Response& response) {
    ++api_calls;
    response.set_content(R"({"media_id":"draft-7"})", "application/json");
  });
  api.start();
  testing::ScopedEnvironment environment;
  environment.set("VANTOR_WECHAT_API_BASE", api.base_url());

  const fs::path workspace = home.home() / "ws";
  const fs::path state_dir = home.config() / "Vantor";
  fs::create_directories(state_dir);
  fs::create_directories(workspace);
  std::ofstream(state_dir / "vantor-state.json")
      << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}.dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  const Json first = invoke("wechat-official:bind", {{"appId", "wxone"}, {"secret", "s1"}, {"name", "One"}});
  ASSERT_EQ(first.value("ok", Json()).value("success", false), true) << first;
  const std::string first_id = first["ok"]["binding"]["id"];
  const Json second =
      invoke("wechat-official:bind", {{"appId", "wxtwo"}, {"secret", "s2"}, {"name", nullptr}, {"setActive", false}});
  ASSERT_EQ(second.value("ok", Json()).value("success", false), true) << second;
  const std::string second_id = second["ok"]["binding"]["id"];
  const Json draft = invoke("wechat-official:create-draft",
                            {{"title", "T"}, {"content", "body"}, {"thumbMediaId", "thumb-1"}, {"sourcePath", "m/a.md"}});
  ASSERT_EQ(draft.value("ok", Json()).value("remote", false), true) << draft;
  const Json by_metadata = invoke("wechat-official:create-draft", {{"content", "body"},
                                                                   {"bindingId", second_id},
                                                                   {"metadata", {{"coverMediaId", "m-1"}, {"kind", "post"}}}});
  ASSERT_EQ(by_metadata.value("ok", Json()).value("remote", false), true) << by_metadata;
  EXPECT_EQ(invoke("wechat-official:unbind", {{"bindingId", second_id}})["ok"], (Json{{"success", true}}));

  // What the calls below may not touch: the store, the secrets and the drafts.
  const auto snapshot = [&] {
    auto files = testing::folder_snapshot(state_dir, {.skip = [](std::string_view relative) {
                                                        return testing::program_background_write(relative);
                                                      }});
    for (auto& [path, bytes] : testing::folder_snapshot(workspace / "wechat-official")) {
      files.emplace("wechat-official/" + path, std::move(bytes));
    }
    return files;
  };
  const auto files_before = snapshot();
  const int calls_before = api_calls;
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // An unbind whose id is of another kind is refused: without an id it would remove every
  // binding. The other channels read their keys as the payload accessors do, and answer
  // what is missing without reaching the account.
  const std::vector<Case> refused = {
      {"wechat-official:unbind", {{"bindingId", 1}}, "请求参数 `bindingId` 应为文本"},
      {"wechat-official:unbind", "all", "请求参数应为 JSON 对象"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(invoke("wechat-official:bind", {{"appId", 3}, {"secret", "s3"}})["ok"],
            (Json{{"error", "缺少 AppID 或 Secret"}, {"success", false}}));
  EXPECT_EQ(invoke("wechat-official:create-draft", {{"content", Json::array({"body"})}})["ok"],
            (Json{{"error", "稿件内容为空"}, {"success", false}}));
  EXPECT_EQ(testing::changed_paths(files_before, snapshot()), std::vector<std::string>{});
  EXPECT_EQ(api_calls, calls_before) << "a refused call reached the account";
  const Json status = invoke("wechat-official:get-status", nullptr);
  ASSERT_EQ(status.value("ok", Json()).value("bindings", Json()).size(), 1u) << status;
  EXPECT_EQ(status["ok"]["activeBinding"]["id"], first_id);
  // A draft's optional keys of another kind are not given; a flag that is no JSON
  // boolean counts as true.
  const Json plain_draft = invoke("wechat-official:create-draft",
                                  {{"content", "body"}, {"metadata", "cover.png"}, {"cover", 5}, {"thumbMediaId", true}});
  EXPECT_EQ(plain_draft.value("ok", Json()).value("success", false), true) << plain_draft;
  const Json third = invoke("wechat-official:bind", {{"appId", "wxthree"}, {"secret", "s3"}, {"setActive", "false"}});
  ASSERT_EQ(third.value("ok", Json()).value("success", false), true) << third;
  EXPECT_EQ(third["ok"]["binding"]["isActive"], true);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
