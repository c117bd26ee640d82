#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "official_support/realm.h"

namespace vantor::official_support {
namespace {

TEST(OfficialRealm, NormalisesKnownSpellingsOnly) {
  struct Case {
    std::string_view input, realm;
  };
  for (auto [input, realm] : {Case{" Global ", "global"}, Case{"INTL", "global"}, Case{"overseas", "global"},
                              Case{"海外", "global"}, Case{"中国大陆", "cn"}, Case{"Zh-CN", "cn"},
                              Case{"mainland", "cn"}, Case{"us", ""}, Case{"", ""}, Case{"cn-north", ""}}) {
    EXPECT_EQ(normalize_official_realm(input), realm) << input;
  }
  EXPECT_EQ(official_realm_label("intl"), "海外账号");
  EXPECT_EQ(official_realm_label("nowhere"), "中国大陆账号");
}

TEST(OfficialRealm, BuiltInBaseUrlsCarryTheProductPath) {
  EXPECT_EQ(official_base_url_for_realm("cn"), std::string(official_cn_host_url()) + "/vantor/v1");
  EXPECT_EQ(official_base_url_for_realm("overseas"), std::string(official_global_host_url()) + "/vantor/v1");
  EXPECT_EQ(official_base_url_for_realm("??"), official_base_url_for_realm("cn"));
  EXPECT_FALSE(official_global_service_domain().empty());
  EXPECT_EQ(official_base_url_from_settings(Json::object()), official_base_url_for_realm("cn"));
  EXPECT_EQ(official_base_url_from_settings(Json{{"vantor_official_realm", "global"}}),
            official_base_url_for_realm("global"));
}

TEST(OfficialRealm, BuiltInHostsAreReservedNamesThatNeverResolve) {
  EXPECT_EQ(official_cn_host_url(), "https://api.vantor.invalid");
  EXPECT_EQ(official_global_host_url(), "https://api.vantor-global.invalid");
  EXPECT_EQ(official_global_service_domain(), "vantor-global.invalid");
  // Each built-in base URL, stored as the override, still reads as its own realm.
  for (std::string_view realm : {"cn", "global"}) {
    EXPECT_EQ(official_realm_from_settings(Json{{"vantor_official_base_url", official_base_url_for_realm(realm)}}),
              realm);
  }
}

TEST(OfficialRealm, RealmFromSettingsFallsBackToTheOverrideHost) {
  const std::string domain = official_global_service_domain();
  std::string upper_domain = domain;
  for (char& c : upper_domain) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(official_realm_from_settings(Json{{"vantor_official_realm", "mars"}}), "cn");
  EXPECT_EQ(official_realm_from_settings(
                Json{{"vantor_official_realm", "mars"}, {"vantor_official_base_url", "https://edge." + upper_domain}}),
            "global");
  EXPECT_EQ(official_realm_from_settings(
                Json{{"vantor_official_realm", "cn"}, {"vantor_official_base_url", "https://edge." + domain}}),
            "cn");
  EXPECT_EQ(official_realm_from_settings(Json{{"vantor_official_realm", 5}}), "cn");
}

TEST(OfficialRealm, OverridesAreRepointedAtTheProductPath) {
  const std::string cn_base = std::string(official_cn_host_url()) + "/vantor/v1";
  struct Case {
    std::string override_url, base;
  };
  for (const auto& [override_url, base] : std::vector<Case>{
           {"https://API.Example.COM/vantor/v1/", "https://api.example.com/vantor/v1"},
           {"https://api.example.com/api/v1?x=1#frag", "https://api.example.com/vantor/v1"},
           {"https://api.example.com/orvelt", "https://api.example.com/vantor/v1"},
           {"https://api.example.com/orvelt/v1", "https://api.example.com/vantor/v1"},
           {"https://api.example.com/gw/v1", "https://api.example.com/gw/vantor/v1"},
           {"https://api.example.com", "https://api.example.com/vantor/v1"},
           {"https://api.example.com:443/VANTOR", "https://api.example.com/vantor/v1"},
           {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/vantor/v1"},
           {"http://user@host.example:81/x/", "http://user@host.example:81/x/vantor/v1"},
           {"API.Example.com/gw/v1", "API.Example.com/gw/vantor/v1"},
           {"API.Example.com?q=1", "API.Example.com?q=1/vantor/v1"},
           {"///", cn_base},
           {"   ", cn_base},
       }) {
    EXPECT_EQ(official_base_url_from_settings(Json{{"vantor_official_base_url", override_url}}), base)
        << override_url;
  }
}

TEST(OfficialRealm, RealmListMarksExactlyOneActive) {
  Json cn = official_realms_payload("");
  ASSERT_EQ(cn.size(), 2u);
  EXPECT_EQ(cn[0]["id"], "cn");
  EXPECT_EQ(cn[0]["label"], "中国大陆账号");
  EXPECT_EQ(cn[0]["baseUrl"], official_base_url_for_realm("cn"));
  EXPECT_TRUE(cn[0]["active"].get<bool>());
  EXPECT_FALSE(cn[1]["active"].get<bool>());
  EXPECT_EQ(dump_compact(cn[1]).substr(0, 10), R"({"active":)");

  Json global = official_realms_payload("overseas");
  EXPECT_FALSE(global[0]["active"].get<bool>());
  EXPECT_TRUE(global[1]["active"].get<bool>());
  EXPECT_EQ(global[1]["label"], "海外账号");
}

TEST(OfficialSettingsData, ReadersDegradeToAbsentOrEmpty) {
  Json settings{{"vantor_auth_points_json", "[1,2]"},
                {"vantor_official_pricing_json", "not json"},
                {"vantor_auth_session_json", R"( {"accessToken":" at ","apiKey":"  "} )"},
                {"vantor_auth_wechat_login_json", R"({"state":"waiting"})"},
                {"vantor_official_models_json", "{}"},
                {"vantor_auth_call_records_json", R"([{"id":1},2])"},
                {"vantor_auth_orders_json", "[1] trailing"}};
  EXPECT_FALSE(auth::official_settings_points(settings));
  EXPECT_FALSE(auth::official_settings_pricing(settings));
  EXPECT_EQ(auth::official_settings_wechat_login(settings), (Json{{"state", "waiting"}}));
  EXPECT_TRUE(auth::official_settings_models(settings).empty());
  EXPECT_EQ(auth::official_settings_json_array(settings, "vantor_auth_call_records_json").size(), 2u);
  EXPECT_TRUE(auth::official_settings_json_array(settings, "vantor_auth_orders_json").empty());
  EXPECT_TRUE(auth::official_settings_json_array(settings, "missing").empty());
  EXPECT_EQ(auth::official_access_token_from_settings(settings), "at");
  EXPECT_FALSE(auth::official_ai_api_key_from_settings(settings));
  EXPECT_FALSE(auth::official_settings_session(Json::array()));
}

TEST(OfficialSettingsData, WritersStoreCompactTextOnObjectsOnly) {
  Json settings = Json::object();
  auth::write_settings_json_array(settings, "vantor_auth_orders_json", {Json{{"b", 1}, {"a", 2}}, Json("x")});
  EXPECT_EQ(settings["vantor_auth_orders_json"], R"([{"a":2,"b":1},"x"])");
  auth::write_settings_json_value(settings, "vantor_auth_points_json", Json{{"points", 3.0}});
  EXPECT_EQ(settings["vantor_auth_points_json"], R"({"points":3.0})");

  Json list = Json::array({1});
  auth::write_settings_json_value(list, "k", Json(1));
  auth::write_settings_json_array(list, "k", {});
  EXPECT_EQ(list, Json::array({1}));
}

}  // namespace
}  // namespace vantor::official_support
