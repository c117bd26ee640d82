#include <gtest/gtest.h>

#include "official_account/wechat_login.h"

namespace vantor::official_account {
namespace {

TEST(WechatLoginSnapshot, UpdateKeepsTheQrFieldsAndStampsAConfirmation) {
  Json settings{{"vantor_auth_wechat_login_json", R"({"qrContentUrl":"q","sessionId":"old","status":"PENDING"})"}};
  update_wechat_login_snapshot(settings, "new", "SCANNED", Json{{"k", 1}});
  Json snapshot = Json::parse(settings["vantor_auth_wechat_login_json"].get<std::string>());
  EXPECT_EQ(snapshot["qrContentUrl"], "q");
  EXPECT_EQ(snapshot["sessionId"], "new");
  EXPECT_EQ(snapshot["raw"], (Json{{"k", 1}}));
  EXPECT_FALSE(snapshot.contains("confirmedAt"));
  update_wechat_login_snapshot(settings, "new", "CONFIRMED", Json::object());
  snapshot = Json::parse(settings["vantor_auth_wechat_login_json"].get<std::string>());
  EXPECT_EQ(snapshot["confirmedAt"], snapshot["updatedAt"]);
}

}  // namespace
}  // namespace vantor::official_account
