#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "official_account/session_access.h"

namespace vantor::official_account {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

Json with_session(const Json& session) { return Json{{"vantor_auth_session_json", session.dump()}}; }

TEST(OfficialSessionAccess, TokensAcceptTheSnakeCaseSpellingWhenTheFirstIsBlank) {
  auto settings = with_session({{"accessToken", "   "}, {"access_token", " at-2 "}, {"refresh_token", "rt"}});
  EXPECT_EQ(session_access_token(settings), "at-2");
  EXPECT_EQ(session_refresh_token(settings), "rt");
  EXPECT_FALSE(session_access_token(Json{{"vantor_auth_session_json", "[1]"}}));
  EXPECT_EQ(session_expires_at(with_session({{"expiresAt", " 1700000000000 "}})), kNow);
}

TEST(OfficialSessionAccess, RefreshIsDueALeadTimeBeforeExpiry) {
  ScopedClockPin pin(kNow);
  struct Case {
    const char* name;
    Json session;
    bool needs_refresh;
  };
  const Json both{{"accessToken", "at"}, {"refreshToken", "rt"}};
  auto expiring = [&](std::int64_t in_ms, Json extra = Json::object()) {
    Json session = both;
    session["expiresAt"] = kNow + in_ms;
    session.update(extra);
    return session;
  };
  const Case cases[] = {
      {"only a refresh token", {{"refresh_token", "rt"}}, true},
      {"only an access token", {{"accessToken", "at"}, {"expiresAt", kNow - 1}}, false},
      {"no expiry", both, false},
      {"expiry as digits", Json{{"accessToken", "at"}, {"refreshToken", "rt"}, {"expiresAt", std::to_string(kNow)}},
       true},
      // Issued 15 minutes ago by default: lifetime 25 min gives the full 300 s lead.
      {"10 minutes left", expiring(600'000), false},
      // Lifetime 18 min: lead 216 s.
      {"3 minutes left", expiring(180'000), true},
      {"just before the turning point", expiring(225'001), false},
      {"at the turning point", expiring(225'000), true},
      {"createdAt null wins over updatedAt", expiring(180'000, {{"createdAt", nullptr}, {"updatedAt", kNow}}), true},
      // Issued now, expiring in 5 minutes: lead = 60 s.
      {"short lifetime", expiring(61'000, {{"createdAt", kNow}}), false},
      {"short lifetime, due", expiring(60'000, {{"createdAt", kNow}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(official_session_needs_refresh(with_session(c.session)), c.needs_refresh) << c.name;
  }
  EXPECT_FALSE(official_session_needs_refresh(Json::object()));
  EXPECT_TRUE(official_session_logged_in(with_session({{"refresh_token", "rt"}})));
}

TEST(OfficialSessionAccess, NumberAndTimeReaders) {
  struct I64Case {
    Json value;
    std::optional<std::int64_t> expected;
  };
  const I64Case i64_cases[] = {
      {3.9, 3},
      {-3.9, -3},
      {"42", 42},
      {" -7 ", -7},
      {"+5", 5},
      {"+-5", std::nullopt},
      {"4.2", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-", std::nullopt},
      {true, std::nullopt},
      {1e300, INT64_MAX},
      {Json(18446744073709551615ULL), INT64_MAX},
  };
  for (const auto& c : i64_cases) EXPECT_EQ(value_as_i64(c.value), c.expected) << c.value.dump();

  struct TimeCase {
    Json value;
    std::optional<std::int64_t> expected;
  };
  const TimeCase time_cases[] = {
      {1700000000, kNow},
      {"1700000000000", kNow},
      {0, std::nullopt},
      {-5, std::nullopt},
      {"0", std::nullopt},
      {1.7e9, std::nullopt},
      {"2024-01-02 03:04:05", 1704164645000},
      {"2024/01/02 03:04:05", 1704164645000},
      {"2024-01-02T11:04:05+08:00", 1704164645000},
      {"2024-13-02 03:04:05", std::nullopt},
      {"", std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : time_cases) {
    EXPECT_EQ(timestamp_millis_from_value(&c.value), c.expected) << c.value.dump();
  }
  EXPECT_FALSE(timestamp_millis_from_value(nullptr));

  EXPECT_EQ(value_as_f64(Json(" 9.90 ")), 9.9);
  EXPECT_EQ(value_as_f64(Json(" +9.90 ")), 9.9);
  EXPECT_EQ(value_as_f64(Json(12)), 12.0);
  EXPECT_FALSE(value_as_f64(Json("nan")));
  EXPECT_FALSE(value_as_f64(Json("9.9x")));
  EXPECT_FALSE(value_as_f64(Json::array()));
  EXPECT_EQ(value_as_i64(Json(12)), 12);
}

TEST(OfficialSessionAccess, UserAndReplyReaders) {
  EXPECT_EQ(cached_official_user(with_session({{"user", nullptr}})), nullptr);
  EXPECT_EQ(cached_official_user(Json::object()), Json::object());

  struct Case {
    std::uint16_t status;
    const char* body;
    bool rejected;
  };
  const Case cases[] = {
      {200, R"({"code":40101})", true},
      {200, R"({"code":"unauthorized"})", true},
      {200, R"({"code":401.0})", false},
      {200, R"({"errorCode":"","status":"TOKEN_EXPIRED"})", true},
      {400, R"({"message":"Refresh Token REVOKED"})", true},
      {400, R"({"data":{"msg":"登录过期"}})", true},
      {500, R"({"message":"boom"})", false},
      {401, "{}", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(official_response_is_unauthorized(c.status, Json::parse(c.body)), c.rejected) << c.body;
  }
  EXPECT_EQ(response_error_message(Json::parse(R"({"message":" ","data":{"reason":"r"}})")), "r");
  EXPECT_EQ(response_error_message(Json::object()), "登录态已失效");
}

}  // namespace
}  // namespace vantor::official_account
