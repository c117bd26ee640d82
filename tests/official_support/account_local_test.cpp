#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "official_support/account_local.h"
#include "official_support/realm.h"
#include "support/temp_home.h"

namespace vantor::official_support {
namespace {

Json with_user(const Json& user) {
  return Json{{"vantor_auth_session_json", Json{{"accessToken", "a"}, {"user", user}}.dump()}};
}

TEST(OfficialPoints, SnapshotTakesTheFirstNumericBalance) {
  struct Case {
    Json user;
    double balance;
  };
  for (const auto& [user, balance] : std::vector<Case>{{Json{{"pointsBalance", "1200"}, {"points", 900}}, 900.0},
                                                       {Json{{"current_points", 15}}, 15.0},
                                                       {Json{{"balance", -3}}, -3.0},
                                                       {Json::object(), 0.0},
                                                       {Json("not an object"), 0.0}}) {
    Json snapshot = official_points_snapshot(with_user(user));
    for (const char* key : {"points", "balance", "currentPoints", "availablePoints"}) {
      EXPECT_TRUE(snapshot[key].is_number_float()) << key;
      EXPECT_EQ(snapshot[key].get<double>(), balance) << user.dump();
    }
    EXPECT_EQ(snapshot["pointsPerYuan"], 100);
    EXPECT_EQ(snapshot["pricing"], (Json{{"points_per_yuan", 100}}));
  }
  EXPECT_EQ(dump_compact(official_points_snapshot(with_user(Json{{"points", 1200}})))
                .find(R"("points":1200.0)") != std::string::npos,
            true);
}

TEST(OfficialAccountSummary, LocalSummaryFromTheStoredSession) {
  Json summary = official_account_summary_local(Json::object(), {Json(1), Json(2)});
  EXPECT_EQ(summary, (Json{{"loggedIn", false},
                           {"displayName", nullptr},
                           {"email", nullptr},
                           {"apiKeyPresent", false},
                           {"planName", "Vantor Official"},
                           {"pointsBalance", 0},
                           {"officialBaseUrl", official_base_url_for_realm("cn")},
                           {"modelCount", 2},
                           {"user", Json::object()}}));
  Json named = official_account_summary_local(with_user(Json{{"displayName", nullptr}, {"name", "N"}}), {});
  EXPECT_TRUE(named["displayName"].is_null());
  EXPECT_TRUE(named["loggedIn"].get<bool>());
  EXPECT_EQ(official_account_summary_local(with_user(Json{{"name", "N"}, {"pointsBalance", "7"}}), {})["displayName"],
            "N");
}

TEST(OfficialProducts, FallbackListAndPaymentPage) {
  auto products = official_fallback_products();
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(dump_compact(Json(products)),
            R"([{"amount":9.9,"id":"topup-1000","name":"1000 积分","points_topup":1000},)"
            R"({"amount":39.9,"id":"topup-5000","name":"5000 积分","points_topup":5000},)"
            R"({"amount":99.0,"id":"pro-monthly","name":"Pro Monthly","points_topup":20000}])");

  std::string page = create_official_payment_form("order-<1>", R"(A&B <c> "d" 'e')", 39.9);
  EXPECT_TRUE(page.starts_with(R"(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8" />)"));
  EXPECT_NE(page.find("<title>Vantor 支付</title>"), std::string::npos);
  EXPECT_NE(page.find("<p>订单号：order-<1></p><p>金额：¥39.90</p><p>A&amp;B &lt;c&gt; &quot;d&quot; &#39;e&#39;</p>"),
            std::string::npos)
      << page;
  EXPECT_TRUE(page.ends_with("请在正式环境接入支付网关</button></div></body></html>"));
  EXPECT_EQ(page.find('\n'), std::string::npos);
}

TEST(OfficialPaymentForm, OpensUrlsAndWritesHtmlPages) {
  testing::TempHome home;
  std::filesystem::create_directories(home.tmp());
  std::vector<std::string> opened;
  auto opener = [&](const std::string& target) -> Result<void> {
    opened.push_back(target);
    return {};
  };
  EXPECT_EQ(open_payment_form("   ", opener).error().message(), "payment_form 不能为空");
  EXPECT_EQ(*open_payment_form("  https://pay.example/o/1 ", opener), "external-url");
  EXPECT_EQ(opened.back(), "https://pay.example/o/1");

  for (std::string form : {"HTTPS://PAY.EXAMPLE", "pay.example/o/1", "<html>pay</html>"}) {
    auto outcome = open_payment_form(form, opener);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "external-html");
    std::filesystem::path page = opened.back();
    EXPECT_EQ(page.parent_path(), home.tmp());
    EXPECT_TRUE(page.filename().string().starts_with("vantor-payment-"));
    EXPECT_EQ(page.extension(), ".html");
    std::ifstream file(page);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), form);
  }

  auto failing = [](const std::string&) -> Result<void> { return fail("no opener"); };
  EXPECT_EQ(open_payment_form("https://x", failing).error().message(), "no opener");
}

}  // namespace
}  // namespace vantor::official_support
