#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "official_account/orders.h"
#include "persistence/store_access.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::official_account {
namespace {

using testing::CloudReply;

std::string cloud_path(std::string_view path) { return "/vantor/v1" + std::string(path); }

TEST(OfficialOrderQuery, EveryStatusPathCarriesTheEncodedNumber) {
  // Nobody answers, so all five paths are tried; each sees the number as one segment.
  testing::TempHome home;
  testing::CloudServiceStub cloud;
  for (const char* path : {"/payments/orders/status", "/billing/orders/status"}) {
    cloud.on(cloud_path(path), CloudReply{200, "<html>"});
  }
  for (const char* path : {"/payments/orders/x?y", "/billing/orders/x?y", "/orders/x?y"}) {
    cloud.on(cloud_path(path), CloudReply{200, "<html>"});
  }
  store::AppStore store{};
  store.settings = Json{{"vantor_official_base_url", cloud.base_url()}};
  AppState state(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  testing::EventRecorder app;
  Json settings = *persistence::with_store(state, [](const store::AppStore& stored) { return stored.settings; });
  EXPECT_FALSE(query_remote_order_status(app, state, settings, "x?y", std::nullopt));
  auto asked = cloud.requests();
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].query, "out_trade_no=x%3Fy");
  EXPECT_EQ(asked[1].path, cloud_path("/payments/orders/x?y"));
  EXPECT_EQ(asked[1].query, "");
  EXPECT_EQ(asked[4].path, cloud_path("/orders/x?y"));
  EXPECT_FALSE(query_remote_order_status(app, state, settings, "  ", std::nullopt));
  EXPECT_EQ(cloud.requests().size(), 5u);
}

TEST(OfficialOrderList, SyncReplacesInPlaceAndPutsNewOrdersFirst) {
  Json settings{{"vantor_auth_orders_json", R"([{"out_trade_no":"A"},{"outTradeNo":"T9","v":1}])"}};
  sync_remote_orders_into_settings(settings, Json{{"out_trade_no", " "}, {"outTradeNo", "T9"}, {"v", 2}});
  sync_remote_orders_into_settings(settings, Json{{"out_trade_no", "C"}});
  sync_remote_orders_into_settings(settings, Json{{"out_trade_no", "C"}});
  sync_remote_orders_into_settings(settings, Json{{"id", "no-number"}});
  Json orders = Json::parse(settings["vantor_auth_orders_json"].get<std::string>());
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0]["out_trade_no"], "C");
  EXPECT_EQ(orders[1]["out_trade_no"], "A");
  EXPECT_EQ(orders[2]["v"], 2);
  EXPECT_EQ(find_stored_order(orders.get<std::vector<Json>>(), "T9").value()["v"], 2);
  EXPECT_FALSE(find_stored_order(orders.get<std::vector<Json>>(), "t9"));

  Json untouched{{"other", 1}};
  sync_remote_orders_into_settings(untouched, Json{{"status", "x"}});
  EXPECT_FALSE(untouched.contains("vantor_auth_orders_json"));
}

}  // namespace
}  // namespace vantor::official_account
