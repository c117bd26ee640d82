#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

// A WeChat sign-in keeps the tokens the service confirmed it with in the sign-in cache
// only: the store file, which holds the QR sign-in's last answer, the logs and the
// diagnostics never hold them.
namespace vantor::official_account::wechat_sign_in {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudReply;

Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WechatSignIn, AConfirmedQrSignInKeepsItsTokensOnlyInTheSignInCache) {
  testing::TempHome home;
  testing::CloudServiceStub cloud;
  cloud.on("/vantor/v1/auth/login/wechat/url",
           CloudReply{200, R"({"success":true,"data":{"session_id":"wx-1","url":"https://open.weixin.qq.com/q"}})"});
  cloud.on("/vantor/v1/auth/login/wechat/status",
           CloudReply{200, R"({"success":true,"data":{"status":"CONFIRMED","auth_payload":{)"
                           R"("access_token":"at-wx-7c2e","refresh_token":"rt-wx-41d9","expires_in":3600}}})"});
  cloud.on("/vantor/v1/users/me/api-keys/ensure-default",
           CloudReply{200, R"({"success":true,"data":{"api_key":{"id":"k1","key":"sk-wx-93b0"}}})"});
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings",
                                     {{"vantor_official_base_url", cloud.base_url()},
                                      {"ai_model_defaults_initialized_at", "1"}}}}
                                   .dump();
  int id = 0;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "vantor-auth:wechat-url", Json::object()).contains("ok"));
    const Json confirmed = invoke(child, id, "vantor-auth:wechat-status", {{"sessionId", "wx-1"}});
    ASSERT_EQ(confirmed["ok"]["data"].value("status", ""), "CONFIRMED") << confirmed;
    EXPECT_EQ(child.finish(30s), 0);
    EXPECT_EQ(child.stderr_tail().find("at-wx-7c2e"), std::string::npos) << child.stderr_tail();
  }
  ASSERT_NE(read_all(state_file).find("wx-1"), std::string::npos) << "the QR sign-in's answer is not in the store";
  for (const auto& entry : fs::recursive_directory_iterator(home.home())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "auth-state.json" || name == "credentials.json") continue;
    const std::string text = read_all(entry.path());
    for (const char* secret : {"at-wx-7c2e", "rt-wx-41d9", "sk-wx-93b0"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " is in " << entry.path();
    }
  }
  testing::HeadlessChild restarted(home);
  const Json state = invoke(restarted, id, "auth:get-state", nullptr);
  EXPECT_EQ(state["ok"].value("loggedIn", false), true) << state;
  EXPECT_EQ(restarted.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::official_account::wechat_sign_in
