// The channels of the official account read their requests once, through the real
// program against the official service played on 127.0.0.1: the page's shapes are still
// ordered and signed in with, and a value of the wrong kind is absent, as the payload
// accessors and the service's number readers read it, so it takes the channel's default.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::official {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPagePay = "/vantor/v1/payments/orders/page-pay";
constexpr const char* kBillingOrders = "/vantor/v1/billing/orders";

TEST(OfficialOrderRequestsHeadless, PageShapesAreOrderedAndUnreadableValuesTakeTheDefaults) {
  testing::CloudServiceStub service;
  service.on(kPagePay, testing::CloudReply{200, R"({"success":true,"data":{"out_trade_no":"T1","status":"WAIT"}})"});
  service.on(kBillingOrders, testing::CloudReply{200, R"({"id":"B1","status":"PENDING"})"});
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(home.home() / "ws");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings",
                                     {{"workspace_dir", (home.home() / "ws").string()},
                                      {"vantor_official_base_url", service.base_url()},
                                      {"ai_model_defaults_initialized_at", "1"}}}}
                                   .dump();
  {
    testing::HeadlessChild child(home);
    int id = 0;
    auto invoke = [&](const std::string& channel, const Json& payload) {
      return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    };
    const Json signed_in = invoke("official:auth:set-session",
                                  {{"session",
                                    {{"accessToken", "at-1"}, {"refreshToken", "rt-1"}, {"tokenType", "Bearer"},
                                     {"expiresAt", 4'102'444'800'000}, {"user", {{"id", "creator"}}}}}});
    ASSERT_TRUE(signed_in.contains("ok")) << signed_in;

    // The page's shape: an amount as a number or its decimal text.
    const Json order = invoke("vantor-auth:create-page-pay-order", {{"amount", " 12.5 "}, {"subject", "积分"}});
    ASSERT_TRUE(order.contains("ok")) << order;
    EXPECT_EQ(order["ok"]["order"]["out_trade_no"], "T1");
    ASSERT_EQ(service.requests_to(kPagePay).size(), 1u);
    EXPECT_EQ(Json::parse(service.requests_to(kPagePay)[0].body)["amount"], 12.5);

    // A value that reads as no number, or a text of another kind, is absent: the order
    // goes out with the defaults.
    const Json defaulted = invoke("vantor-auth:create-page-pay-order", {{"amount", "ten"}, {"pointsToDeduct", true}});
    ASSERT_TRUE(defaulted.contains("ok")) << defaulted;
    ASSERT_EQ(service.requests_to(kPagePay).size(), 2u);
    const Json page_pay = Json::parse(service.requests_to(kPagePay)[1].body);
    EXPECT_EQ(page_pay["amount"], 9.9) << page_pay;
    EXPECT_EQ(page_pay["subject"], "积分充值 ¥9.90") << page_pay;
    const Json billed = invoke("official:billing:create-order", {{"productId", "p"}, {"currency", 1}});
    ASSERT_TRUE(billed.contains("ok")) << billed;
    ASSERT_EQ(service.requests_to(kBillingOrders).size(), 1u);
    EXPECT_EQ(Json::parse(service.requests_to(kBillingOrders)[0].body).value("currency", ""), "CNY");
    EXPECT_TRUE(invoke("vantor-auth:create-wechat-native-order", {{"subject", 5}}).contains("ok"));
    EXPECT_EQ(child.finish(30s), 0);
  }
}

TEST(OfficialRequestsHeadless, SignInAndKeyRequestsAreReadOnceAndWrongKindsAreMissing) {
  testing::CloudServiceStub service;
  service.on("/vantor/v1/auth/sms/send", testing::CloudReply{200, R"({"success":true})"});
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(home.home() / "ws");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings",
                                     {{"workspace_dir", (home.home() / "ws").string()},
                                      {"vantor_official_base_url", service.base_url()},
                                      {"ai_model_defaults_initialized_at", "1"}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto read_state = [&] {
    std::ifstream in(state_file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // The page's sign-in shapes reach the service; the other arms answer as they did.
  const Json sent = invoke("vantor-auth:send-sms-code", {{"phone", " 13800000000 "}});
  EXPECT_TRUE(sent.contains("ok")) << sent;
  const Json signed_in = invoke("vantor-auth:login-sms", {{"phone", "13800000000"}, {"code", "1234"}});
  EXPECT_TRUE(signed_in.contains("ok") || signed_in.contains("error")) << signed_in;
  const std::size_t asked = service.requests().size();
  EXPECT_GE(asked, 2u);
  EXPECT_EQ(invoke("vantor-auth:register-sms", {{"phone", "139"}})["ok"],
            (Json{{"error", "请输入手机号和验证码"}, {"success", false}}));
  const Json url = invoke("vantor-auth:wechat-url", {{"state", "from-page"}});
  EXPECT_TRUE(url.contains("ok")) << url;
  EXPECT_EQ(invoke("vantor-auth:api-keys:set-current", {{"apiKey", " "}})["ok"],
            (Json{{"error", "缺少 API Key"}, {"success", false}}));
  EXPECT_TRUE(invoke("vantor-auth:logout", nullptr).contains("ok"));

  // A text of another kind is absent, as the payload accessors read it: the arms give
  // their own answer to what is missing, before the service is asked or the settings change.
  const std::string state_before = read_state();
  const std::size_t asked_before = service.requests().size();
  struct Case {
    std::string channel;
    Json payload;
    Json ok;  // the answer, or null for the error below
    std::string error;
  };
  const std::vector<Case> missing = {
      {"vantor-auth:send-sms-code", {{"phone", 13800000000}}, {{"error", "请输入手机号"}, {"success", false}}, ""},
      {"vantor-auth:login-sms", {{"phone", "138"}, {"code", 1234}}, {{"error", "请输入手机号和验证码"}, {"success", false}}, ""},
      {"vantor-auth:set-realm", {{"realm", Json::array({"overseas"})}}, nullptr, "未知账号区"},
      {"vantor-auth:login-wechat-code", {{"code", false}}, {{"error", "缺少微信授权 code"}, {"success", false}}, ""},
      {"vantor-auth:open-payment-form", {{"paymentForm", {{"url", "https://pay"}}}}, {{"error", "payment_form 不能为空"}, {"success", false}}, ""},
      {"vantor-auth:api-keys:set-current", "sk-1", {{"error", "缺少 API Key"}, {"success", false}}, ""},
  };
  for (const Case& c : missing) {
    const Json answer = invoke(c.channel, c.payload);
    if (c.ok.is_null()) {
      EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
    } else {
      EXPECT_EQ(answer.value("ok", Json()), c.ok) << c.channel << " " << c.payload << " answered " << answer;
    }
  }
  EXPECT_EQ(service.requests().size(), asked_before) << "a call without its value reached the service";
  EXPECT_EQ(read_state(), state_before) << "a call without its value changed the settings";
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::official
