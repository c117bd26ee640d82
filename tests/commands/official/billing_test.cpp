#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "auth/runtime.h"
#include "commands/official/official_channel_fixture.h"

namespace vantor::commands::official {
namespace {

namespace fs = std::filesystem;
using channel_fixture::cloud_path;
using channel_fixture::OfficialChannelTest;
using testing::CloudReply;
using testing::CloudRequest;

// A base URL nobody listens on: every request fails to connect.
constexpr const char* kBillingCloudDown = "http://127.0.0.1:9";

class OfficialBilling : public OfficialChannelTest {
 protected:
  void cloud_down(const Json& extra = Json::object()) {
    Json settings = extra;
    settings["vantor_official_base_url"] = kBillingCloudDown;
    make_state(settings);
  }
  std::vector<Json> stored_orders() {
    Json orders = stored_json("vantor_auth_orders_json");
    return orders.is_array() ? orders.get<std::vector<Json>>() : std::vector<Json>{};
  }
  Json sent_body(const std::string& path, std::size_t index = 0) {
    return Json::parse(cloud.requests_to(cloud_path(path)).at(index).body);
  }
};

TEST_F(OfficialBilling, PagePayOrderIsMadeLocallyAndStoredFirstWhenTheCloudIsDown) {
  cloud_down({{"vantor_auth_orders_json", R"([{"out_trade_no":"older"}])"}});
  Json order = answer("vantor-auth:create-page-pay-order")["order"];
  const std::string number = order["id"];
  EXPECT_TRUE(std::regex_match(number, std::regex("order-[0-9]{13,}"))) << number;
  EXPECT_EQ(order["out_trade_no"], number);
  EXPECT_EQ(order["outTradeNo"], number);
  EXPECT_EQ(order["amount"], 9.9);
  EXPECT_EQ(order["subject"], "积分充值 ¥9.90");
  EXPECT_EQ(order["status"], "PENDING");
  EXPECT_EQ(order["trade_status"], "PENDING");
  EXPECT_NE(order["payment_form"].get<std::string>().find(number), std::string::npos);

  auto orders = stored_orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0], order);
  EXPECT_EQ(orders[1]["out_trade_no"], "older");
  EXPECT_EQ(app->payloads_of("settings:updated").at(0)["source"], "official-order-create");
}

TEST_F(OfficialBilling, PagePayBodyCarriesDefaultsAndTheServiceOrderIsUnwrapped) {
  cloud.on(cloud_path("/payments/orders/page-pay"),
           CloudReply{200, R"({"success":true,"data":{"out_trade_no":"T1","status":"WAIT"}})"});
  Json order = answer("vantor-auth:create-page-pay-order")["order"];
  EXPECT_EQ(order, (Json{{"out_trade_no", "T1"}, {"status", "WAIT"}}));
  EXPECT_EQ(sent_body("/payments/orders/page-pay"),
            (Json{{"amount", 9.9}, {"amount_yuan", 9.9}, {"pointsToDeduct", 0}, {"points_to_deduct", 0},
                  {"productId", nullptr}, {"product_id", nullptr}, {"subject", "积分充值 ¥9.90"},
                  {"title", "积分充值 ¥9.90"}}));

  answer("vantor-auth:create-page-pay-order",
         {{"amount", " 12.5 "}, {"productId", " p-1 "}, {"pointsToDeduct", "30"}});
  Json body = sent_body("/payments/orders/page-pay", 1);
  EXPECT_EQ(body["amount"], 12.5);
  EXPECT_EQ(body["subject"], "积分充值 ¥12.50");
  EXPECT_EQ(body["product_id"], "p-1");
  EXPECT_EQ(body["points_to_deduct"], 30);
  answer("vantor-auth:create-page-pay-order", {{"amount", nullptr}});
  EXPECT_EQ(sent_body("/payments/orders/page-pay", 2)["amount"], 9.9);
  EXPECT_EQ(stored_orders().size(), 3u);
  // An amount or a count that reads as no number, or a text of another kind, is absent:
  // the order takes the defaults.
  answer("vantor-auth:create-page-pay-order", {{"amount", "ten"}, {"pointsToDeduct", "lots"}, {"subject", 5}});
  body = sent_body("/payments/orders/page-pay", 3);
  EXPECT_EQ(body["amount"], 9.9);
  EXPECT_EQ(body["subject"], "积分充值 ¥9.90");
  EXPECT_EQ(body["points_to_deduct"], 0);
}

TEST_F(OfficialBilling, WechatOrderFallsBackToTheSecondPathThenToALocalOrder) {
  // An answer that is not JSON is a failed request.
  cloud.on(cloud_path("/payments/orders/wechat-native"), CloudReply{502, "<html>bad gateway</html>"});
  cloud.on(cloud_path("/wechat/pay/native"), CloudReply{502, "<html>bad gateway</html>"});
  Json order = answer("vantor-auth:create-wechat-native-order", {{"amount", 5}})["order"];
  const std::string number = order["id"];
  EXPECT_TRUE(number.starts_with("wxpay-")) << number;
  EXPECT_EQ(order["outTradeNo"], number);
  EXPECT_EQ(order["code_url"], "weixin://wxpay/bizpayurl?pr=" + number);
  EXPECT_EQ(sent_body("/wechat/pay/native"), (Json{{"amount", 5.0}, {"out_trade_no", number}}));
  EXPECT_EQ(sent_body("/payments/orders/wechat-native")["subject"], "积分充值 ¥5.00");
  EXPECT_EQ(stored_orders().at(0), order);

  cloud.on(cloud_path("/wechat/pay/native"), CloudReply{200, R"({"code":0,"data":{"out_trade_no":"W2"}})"});
  EXPECT_EQ(answer("vantor-auth:create-wechat-native-order")["order"], (Json{{"out_trade_no", "W2"}}));
}

TEST_F(OfficialBilling, BillingOrderIsAnsweredAsSentAndNotStored) {
  cloud.on(cloud_path("/orders"), CloudReply{200, R"({"success":true,"data":{"id":"B1"}})"});
  cloud.on(cloud_path("/billing/orders"), CloudReply{200, "not json"});
  Json order = answer("official:billing:create-order")["order"];
  EXPECT_EQ(order, Json::parse(R"({"success":true,"data":{"id":"B1"}})"));
  EXPECT_EQ(sent_body("/orders"),
            (Json{{"amount", nullptr}, {"currency", "CNY"}, {"productId", nullptr}, {"product_id", ""}}));
  EXPECT_TRUE(stored_orders().empty());

  cloud_down();
  order = answer("official:billing:create-order", {{"productId", "p"}, {"currency", "USD"}})["order"];
  EXPECT_TRUE(order["id"].get<std::string>().starts_with("official-order-"));
  EXPECT_EQ(order["amount"], 0.0);
  EXPECT_EQ(order["payment_url"], std::string(kBillingCloudDown) + "/vantor/v1");
  EXPECT_EQ(order["product_id"], "p");
  EXPECT_TRUE(stored_orders().empty());
}

TEST_F(OfficialBilling, OrderStatusKeepsTheTradeNumberInsideItsQueryValue) {
  Json answered = answer("vantor-auth:order-status", {{"outTradeNo", "a/../b"}});
  EXPECT_EQ(answered["success"], true);
  auto asked = cloud.requests().at(0);
  EXPECT_EQ(asked.path, cloud_path("/payments/orders/status"));
  EXPECT_EQ(asked.query, "out_trade_no=a%2F..%2Fb");

  cloud.on(cloud_path("/payments/orders/status"), CloudReply{200, "<html>"});
  cloud.on(cloud_path("/payments/orders/T 1"),
           CloudReply{200, R"({"success":true,"data":{"out_trade_no":"T 1","status":"PAID"}})"});
  Json paid = answer("vantor-auth:order-status", {{"outTradeNo", " T 1 "}})["order"];
  EXPECT_EQ(paid["status"], "PAID");
  EXPECT_EQ(cloud.requests().back().path, cloud_path("/payments/orders/T 1"));
  // The second path answered: the later ones are not tried.
  EXPECT_TRUE(cloud.requests_to(cloud_path("/billing/orders/status")).empty());
  EXPECT_EQ(stored_orders().at(0), paid);
}

TEST_F(OfficialBilling, OrderStatusFallsBackToTheStoredOrderOrAPlaceholder) {
  cloud_down({{"vantor_auth_orders_json", R"([{"out_trade_no":" ","status":"X"},{"outTradeNo":"T9","status":"PAID"}])"}});
  EXPECT_EQ(answer("vantor-auth:order-status", {{"outTradeNo", "T9"}})["order"],
            (Json{{"outTradeNo", "T9"}, {"status", "PAID"}}));
  ASSERT_EQ(stored_orders().size(), 2u);

  Json placeholder = answer("vantor-auth:order-status", {{"outTradeNo", "N1"}})["order"];
  EXPECT_EQ(placeholder,
            (Json{{"outTradeNo", "N1"}, {"out_trade_no", "N1"}, {"status", "PENDING"}, {"trade_status", "PENDING"}}));
  EXPECT_EQ(stored_orders().at(0), placeholder);

  // A blank number matches no stored order and is not stored.
  Json blank = answer("vantor-auth:order-status")["order"];
  EXPECT_EQ(blank["out_trade_no"], "");
  EXPECT_EQ(blank["status"], "PENDING");
  EXPECT_EQ(stored_orders().size(), 3u);
}

TEST_F(OfficialBilling, OverlappingOrderCreationsKeepBothOrders) {
  std::promise<void> release;
  auto released = release.get_future().share();
  cloud.on(cloud_path("/payments/orders/page-pay"), [released](const CloudRequest& request) {
    if (Json::parse(request.body)["subject"] == "slow") released.wait();
    return CloudReply{200, Json{{"out_trade_no", Json::parse(request.body)["subject"]}}.dump()};
  });
  // The slow creation took its copy of the settings before the quick one stored its order.
  auto slow = std::async(std::launch::async, [&] { return call("vantor-auth:create-page-pay-order", {{"subject", "slow"}}); });
  while (cloud.requests().empty()) std::this_thread::yield();
  ASSERT_TRUE(call("vantor-auth:create-page-pay-order", {{"subject", "quick"}}).is_value());
  release.set_value();
  ASSERT_TRUE(slow.get().is_value());
  auto orders = stored_orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0]["out_trade_no"], "slow");
  EXPECT_EQ(orders[1]["out_trade_no"], "quick");
}

TEST_F(OfficialBilling, ASignOutDuringAnOrderCreationStoresNoOrder) {
  cloud.on(cloud_path("/payments/orders/page-pay"), [this](const CloudRequest&) {
    (void)auth::bump_auth_generation(*state, "logout");
    return CloudReply{200, R"({"out_trade_no":"T-late"})"};
  });
  EXPECT_EQ(error_of("vantor-auth:create-page-pay-order"), "auth generation changed; stale update dropped");
  EXPECT_TRUE(stored_orders().empty());
}

TEST_F(OfficialBilling, ProductsComeFromTheServiceElseTheBuiltInList) {
  cloud.on(cloud_path("/payments/products"), CloudReply{200, R"({"data":{"items":[]}})"});
  auto products = answer("vantor-auth:products")["products"];
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[0]["id"], "topup-1000");

  cloud.on(cloud_path("/billing/products"), CloudReply{200, R"([{"id":"a"},{"id":"b"}])"});
  products = answer("official:billing:products")["products"];
  EXPECT_EQ(products, Json::parse(R"([{"id":"a"},{"id":"b"}])"));
  EXPECT_TRUE(cloud.requests_to(cloud_path("/products")).empty());
  EXPECT_EQ(app->payloads_of("settings:updated").back()["source"], "official-billing-products");
}

TEST_F(OfficialBilling, PointsArePricedAndRefreshed) {
  sign_in();
  cloud.on(cloud_path("/users/me/points"), CloudReply{200, R"({"success":true,"data":{"points":42}})"});
  Json points = answer("vantor-auth:points");
  EXPECT_EQ(points["success"], true);
  EXPECT_EQ(points["error"], nullptr);
  EXPECT_EQ(points["stale"], true);  // nothing was cached before the call
  EXPECT_EQ(points["points"]["points"], 42.0);
  EXPECT_EQ(stored_json("vantor_auth_points_json")["points"], 42.0);
  EXPECT_EQ(answer("vantor-auth:points")["stale"], false);

  cloud.on(cloud_path("/users/me/points"), CloudReply{200, "<html>"});
  Json failed = answer("vantor-auth:points");
  EXPECT_TRUE(failed["error"].is_string());
  EXPECT_EQ(failed["points"]["points"], 42.0);
  EXPECT_EQ(failed["success"], true);

  EXPECT_EQ(answer("vantor-auth:pricing"), (Json{{"pricing", nullptr}, {"stale", true}, {"success", false}}));
  cloud.on(cloud_path("/models/pricing"), CloudReply{200, R"({"groups":[{"id":"g"}]})"});
  EXPECT_EQ(answer("vantor-auth:pricing-refresh"),
            (Json{{"pricing", {{"groups", {{{"id", "g"}}}}}}, {"stale", false}, {"success", true}}));
  EXPECT_EQ(answer("vantor-auth:pricing")["success"], true);
}

TEST_F(OfficialBilling, PaymentFormsOpenAsAPageOrAUrlAndFailuresStayInTheAnswer) {
  const fs::path bin = home.root() / "opener-bin";
  const fs::path log = home.root() / "opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << log.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  EXPECT_EQ(answer("vantor-auth:open-payment-form", {{"paymentForm", "  https://pay.example/x "}}),
            (Json{{"opened", "external-url"}, {"success", true}}));
  EXPECT_EQ(answer("vantor-auth:open-payment-form", {{"paymentForm", "<html>pay</html>"}})["opened"],
            "external-html");
  EXPECT_EQ(answer("vantor-auth:open-payment-form"),
            (Json{{"error", "payment_form 不能为空"}, {"success", false}}));
  setenv("PATH", old_path.c_str(), 1);

  std::ifstream opened(log);
  std::string url, page;
  std::getline(opened, url);
  std::getline(opened, page);
  EXPECT_EQ(url, "https://pay.example/x");
  EXPECT_TRUE(page.ends_with(".html")) << page;
}

}  // namespace
}  // namespace vantor::commands::official
