#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/clock_pin.h"
#include "official_account/api_keys.h"
#include "support/cloud_service_stub.h"

namespace vantor::official_account {
namespace {

using testing::CloudReply;

Json key_list(const Json& settings) {
  return Json(auth::official_settings_json_array(settings, "vantor_auth_api_keys_json"));
}

TEST(OfficialApiKeys, KeyAndRecordAreReadFromTheAnswerShapes) {
  ScopedClockPin pin(1'700'000'000'000);
  auto enveloped = Json::parse(
      R"({"success":true,"data":{"api_key":{"id":"k1","key":"sk-one","keyPrefix":"sk-o","key_last4":"-one","isActive":false,"createdAt":5}}})");
  EXPECT_EQ(extract_official_api_key_value(enveloped), "sk-one");
  EXPECT_EQ(*normalize_official_api_key_record(enveloped),
            Json::parse(R"({"id":"k1","name":"Default API Key","key_prefix":"sk-o","key_last4":"-one",
                            "is_active":false,"created_at":5,"last_used_at":null})"));

  auto top_level = Json::parse(R"({"key":" sk-top "})");
  EXPECT_EQ(extract_official_api_key_value(top_level), "sk-top");
  EXPECT_FALSE(normalize_official_api_key_record(top_level));

  auto plain_string = Json::parse(R"({"api_key":"sk-str"})");
  EXPECT_EQ(extract_official_api_key_value(plain_string), "sk-str");
  EXPECT_EQ(*normalize_official_api_key_record(plain_string),
            Json::parse(R"({"id":"","name":"Default API Key","key_prefix":"","key_last4":"","is_active":true,
                            "created_at":"1700000000000","last_used_at":null})"));
  EXPECT_EQ(extract_official_api_key_value(Json::parse(R"({"apiKey":{"key":"sk-camel"}})")), "sk-camel");
  EXPECT_FALSE(extract_official_api_key_value(Json::parse(R"({"message":"denied"})")));
}

TEST(OfficialApiKeys, MergeMatchesByIdOrPrefixAndLastFourAndKeepsThePlainKey) {
  Json settings{{"vantor_auth_api_keys_json",
                 R"([{"id":"k1","key_prefix":"sk-a","key_last4":"1111","apiKey":"sk-a-plain","name":"old"},
                     {"id":"","key_prefix":"sk-b","key_last4":"2222","apiKey":"sk-b-plain"}])"}};
  merge_official_api_key_records(settings, Json{{"id", "k1"}, {"name", "new"}});
  merge_official_api_key_records(settings, Json{{"key_prefix", "sk-b"}, {"key_last4", "2222"}, {"name", "b"}});
  merge_official_api_key_records(settings, Json{{"key_prefix", "sk-b"}, {"name", "prefix only"}});
  merge_official_api_key_records(settings, std::nullopt);
  auto list = key_list(settings);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "prefix only");
  EXPECT_EQ(list[1], (Json{{"id", "k1"}, {"name", "new"}, {"apiKey", "sk-a-plain"}}));
  EXPECT_EQ(list[2]["apiKey"], "sk-b-plain");
  EXPECT_EQ(list[2]["name"], "b");
}

TEST(OfficialApiKeys, SessionKeyAndListCarryOver) {
  Json session{{"accessToken", "at"}, {"updatedAt", 1}};
  upsert_session_api_key(session, "   ");
  EXPECT_EQ(session, (Json{{"accessToken", "at"}, {"updatedAt", 1}}));
  upsert_session_api_key(session, " sk-new ");
  EXPECT_EQ(session["apiKey"], "sk-new");
  EXPECT_TRUE(session["updatedAt"].is_number_integer());
  EXPECT_NE(session["updatedAt"], 1);

  const std::vector<Json> stored = {
      Json{{"id", "k1"}, {"apiKey", " "}},
      Json{{"id", "k1"}, {"apiKey", " sk-k1 "}},
      Json{{"key_prefix", "sk-p"}, {"key_last4", "9999"}, {"apiKey", "sk-p-plain"}},
  };
  EXPECT_EQ(carry_local_api_keys(Json{{"id", "k1"}}, stored), (Json{{"id", "k1"}, {"apiKey", "sk-k1"}}));
  EXPECT_EQ(carry_local_api_keys(Json{{"keyPrefix", "sk-p"}, {"keyLast4", "9999"}}, stored)["apiKey"], "sk-p-plain");
  EXPECT_FALSE(carry_local_api_keys(Json{{"keyPrefix", "sk-p"}}, stored).contains("apiKey"));
  EXPECT_EQ(carry_local_api_keys(Json("x"), stored), Json::object());
}

class OfficialEnsureApiKey : public ::testing::Test {
 protected:
  Json settings_with(Json session, const char* records = "[]") {
    return Json{{"vantor_official_base_url", cloud.base_url()},
                {"vantor_auth_session_json", session.dump()},
                {"vantor_auth_api_keys_json", records},
                {"ai_sources_json", R"([{"id":"vantor_official_auto","apiKey":""}])"}};
  }
  Json session_of(const Json& settings) {
    return Json::parse(settings["vantor_auth_session_json"].get<std::string>());
  }
  testing::CloudServiceStub cloud;
};

TEST_F(OfficialEnsureApiKey, ASessionKeyOrACurrentStoredKeyNeedsNoRequest) {
  auto settings = settings_with(Json{{"accessToken", "at"}, {"apiKey", "sk-session"}});
  EXPECT_EQ(*ensure_official_ai_api_key_in_settings(settings), "sk-session");

  settings = settings_with(Json{{"accessToken", "at"}},
                           R"([{"id":"a","isCurrent":true},{"id":"b","isCurrent":true,"apiKey":" sk-current "}])");
  auto key = ensure_official_ai_api_key_in_settings(settings);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, "sk-current");
  EXPECT_EQ(session_of(settings)["apiKey"], "sk-current");
  EXPECT_EQ(settings["api_key"], "sk-current");
  EXPECT_NE(settings["ai_sources_json"].get<std::string>().find("sk-current"), std::string::npos);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(OfficialEnsureApiKey, TheServiceDefaultKeyOrANewKeyIsTaken) {
  cloud.on("/vantor/v1/users/me/api-keys/ensure-default",
           CloudReply{200, R"({"success":true,"data":{"api_key":{"id":"d1","key":"sk-default"}}})"});
  auto settings = settings_with(Json{{"accessToken", "at"}});
  auto key = ensure_official_ai_api_key_in_settings(settings);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, "sk-default");
  EXPECT_EQ(session_of(settings)["apiKey"], "sk-default");
  auto request = cloud.requests_to("/vantor/v1/users/me/api-keys/ensure-default").at(0);
  EXPECT_EQ(request.authorization, "Bearer at");
  EXPECT_EQ(Json::parse(request.body), (Json{{"name", "Default API Key"}}));
  // The merged record carries no plain key: that lives in the session and the source.
  EXPECT_EQ(key_list(settings).at(0)["id"], "d1");
  EXPECT_FALSE(key_list(settings).at(0).contains("apiKey"));

  // A refusal without a key, and a plain key stored on this device: no new key.
  cloud.on("/vantor/v1/users/me/api-keys/ensure-default", CloudReply{403, R"({"message":"no"})"});
  settings = settings_with(Json{{"accessToken", "at"}}, R"([{"id":"old","apiKey":"sk-old"}])");
  key = ensure_official_ai_api_key_in_settings(settings);
  ASSERT_TRUE(key) << key.error();
  EXPECT_FALSE(*key);
  EXPECT_TRUE(cloud.requests_to("/vantor/v1/users/me/api-keys").empty());

  // No plain key anywhere: one is created for this device.
  cloud.on("/vantor/v1/users/me/api-keys",
           CloudReply{200, R"({"api_key":{"id":"n1","key_prefix":"sk-n","key_last4":"eww1"},"key":"sk-new"})"});
  settings = settings_with(Json{{"accessToken", "at"}});
  {
    ScopedClockPin pin(1'700'000'000'000);
    key = ensure_official_ai_api_key_in_settings(settings);
  }
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, "sk-new");
  EXPECT_EQ(Json::parse(cloud.requests_to("/vantor/v1/users/me/api-keys").at(0).body),
            (Json{{"name", "Vantor Desktop 1700000000000"}}));

  // A request that cannot be made is the error.
  settings = settings_with(Json{{"accessToken", "at"}});
  settings["vantor_official_base_url"] = "http://127.0.0.1:1";
  EXPECT_FALSE(ensure_official_ai_api_key_in_settings(settings));
}

}  // namespace
}  // namespace vantor::official_account
