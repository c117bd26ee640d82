#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "official_support/realm.h"
#include "official_support/session.h"
#include "support/event_recorder.h"

namespace vantor::official_support {
namespace {

std::string token_with_exp(long long exp) {
  // {"exp":<exp>} Base64URL without padding, built by hand for the two values used.
  if (exp == 100) return "h.eyJleHAiOjEwMH0.s";
  return "h.e30.s";
}

TEST(OfficialSessionNormalise, EnvelopeAnswerWithRelativeExpiry) {
  std::int64_t before = now_ms();
  auto session = normalize_official_auth_session(
      Json::parse(R"({"code":0,"data":{"access_token":"  at-1  ","expires_in":7200}})"));
  std::int64_t after = now_ms();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ((*session)["accessToken"], "at-1");
  EXPECT_EQ((*session)["refreshToken"], "");
  EXPECT_EQ((*session)["apiKey"], "");
  EXPECT_EQ((*session)["tokenType"], "Bearer");
  EXPECT_TRUE((*session)["user"].is_null());
  auto expires = (*session)["expiresAt"].get<std::int64_t>();
  EXPECT_GE(expires, before + 7200000);
  EXPECT_LE(expires, after + 7200000);
  EXPECT_GE((*session)["createdAt"].get<std::int64_t>(), before);
  EXPECT_EQ(dump_compact(*session).substr(0, 16), R"({"accessToken":")");
}

TEST(OfficialSessionNormalise, AuthPayloadWinsAndSnakeCaseComesFirst) {
  auto session = normalize_official_auth_session(Json::parse(
      R"({"data":{"access_token":"other"},"success":true,
          "auth_payload":{"accessToken":"camel","access_token":"snake","refreshToken":"r2","token_type":"mac",
                          "api_key":"sk-1","user":{"id":7},"expires_at":1700000000}})"));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ((*session)["accessToken"], "snake");
  EXPECT_EQ((*session)["refreshToken"], "r2");
  EXPECT_EQ((*session)["tokenType"], "mac");
  EXPECT_EQ((*session)["apiKey"], "sk-1");
  EXPECT_EQ((*session)["user"], (Json{{"id", 7}}));
  EXPECT_EQ((*session)["expiresAt"], 1700000000000);

  auto missing = normalize_official_auth_session(Json::parse(R"({"data":{"accessToken":"  "}})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "登录结果缺少 access_token");
}

TEST(OfficialSessionNormalise, ExpiryRules) {
  const std::int64_t now = now_ms();
  auto expiry = [](const std::string& body) {
    auto session = normalize_official_auth_session(Json::parse(body));
    EXPECT_TRUE(session) << body;
    return (*session)["expiresAt"];
  };
  Json relative = expiry(R"({"access_token":"a","expires_at":"soon","expires_in":60})");
  EXPECT_GE(relative.get<std::int64_t>(), now + 60000);
  // An unparsable expires_at hides expiresAt; with no relative value the token claim decides.
  EXPECT_EQ(expiry(R"({"access_token":")" + token_with_exp(100) + R"(","expires_at":"soon","expiresAt":5})"),
            Json(100000));
  EXPECT_EQ(expiry(R"({"access_token":")" + token_with_exp(100) + R"("})"), Json(100000));
  for (const char* bad : {"0", "-5", "1.5", "\"60\""}) {
    EXPECT_TRUE(expiry(std::string(R"({"access_token":"a","expires_in":)") + bad + "}").is_null()) << bad;
  }
  EXPECT_EQ(expiry(R"({"access_token":"a","expiresAt":"2023-11-14T22:13:20Z"})"), Json(1700000000000));
}

TEST(OfficialSessionStore, PerRealmEntriesAreKeptApart) {
  Json settings{{"vantor_official_realm", "global"},
                {"vantor_auth_sessions_json", R"({"cn":{"accessToken":"cn-token"}})"}};
  upsert_official_settings_session(settings, Json{{"accessToken", "g-token"}});
  Json sessions = Json::parse(settings["vantor_auth_sessions_json"].get<std::string>());
  EXPECT_EQ(sessions["cn"], (Json{{"accessToken", "cn-token"}}));
  EXPECT_EQ(sessions["global"]["realm"], "global");
  EXPECT_EQ(sessions["global"]["realmLabel"], "海外账号");
  EXPECT_EQ(sessions["global"]["baseUrl"], official_base_url_for_realm("global"));
  EXPECT_EQ(Json::parse(settings["vantor_auth_session_json"].get<std::string>()), sessions["global"]);

  upsert_official_settings_session(settings, std::nullopt);
  EXPECT_EQ(settings["vantor_auth_session_json"], "");
  EXPECT_EQ(Json::parse(settings["vantor_auth_sessions_json"].get<std::string>()),
            (Json{{"cn", {{"accessToken", "cn-token"}}}}));

  // A sessions text that is not an object starts a fresh map.
  Json broken{{"vantor_auth_sessions_json", "[1]"}};
  upsert_official_settings_session(broken, Json{{"accessToken", "x"}});
  EXPECT_TRUE(Json::parse(broken["vantor_auth_sessions_json"].get<std::string>()).contains("cn"));

  Json not_object = Json::array();
  upsert_official_settings_session(not_object, Json{{"accessToken", "x"}});
  EXPECT_EQ(not_object, Json::array());
}

TEST(OfficialSessionStore, AnnouncesTheSession) {
  testing::EventRecorder recorder;
  emit_vantor_auth_session_updated(recorder, Json{{"realm", "cn"}});
  emit_vantor_auth_session_updated(recorder, std::nullopt);
  auto payloads = recorder.payloads_of("vantor-auth:session-updated");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], (Json{{"session", {{"realm", "cn"}}}}));
  EXPECT_EQ(payloads[1], (Json{{"session", nullptr}}));
}

}  // namespace
}  // namespace vantor::official_support
