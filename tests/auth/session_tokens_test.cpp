/*
 * Pins how expiry times, JWT claims and stored session objects are read. The tests build on one
 * another: the time parser is checked alone, then the claim readers on tokens made by a small
 * Base64URL encoder, then the session accessors, which draw on both. Unreadable input gives an
 * empty optional, so callers see "unknown" instead of a wrong time. The functions are called
 * directly, with no shared state between tests.
 */
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "auth/session_tokens.h"

namespace vantor::auth {
namespace {

// "<header>.<claims>.<signature>" with the claims Base64URL-encoded without padding.
std::string token_with_claims(const std::string& claims_json) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : claims_json) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // Leftover bits are shifted up and filled with zeros. "{}" is 16 bits: two characters take 12,
  // and the last four, 1101, become 110100, which is "0", giving "e30".
  if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 0x3F]);
  return "eyJhbGciOiJIUzI1NiJ9." + out + ".sig";
}

TEST(AuthTimeCandidates, SecondsMillisecondsTextAndRfc3339) {
  struct Case {
    Json value;
    std::optional<std::int64_t> ms;
  };
  // Size decides the unit: up to 10000000000 a number counts as seconds and is multiplied by 1000,
  // one more and it is already milliseconds. The lowest int64 is thus returned unchanged, while a
  // value above int64 is refused.
  for (const auto& [value, ms] : std::vector<Case>{
           {Json(1700000000), 1700000000000},
           {Json(1700000000000), 1700000000000},
           {Json("1700000000"), 1700000000000},
           {Json(" +1700000000 "), 1700000000000},
           {Json(10000000000), 10000000000000},
           {Json(10000000001), 10000000001},
           {Json(-5), -5000},
           {Json("2023-11-14T22:13:20Z"), 1700000000000},
           {Json("2023-11-15T06:13:20.123+08:00"), 1700000000123},
           {Json("1969-12-31T23:59:59.5Z"), -500},
           {Json("2023-02-30T00:00:00Z"), std::nullopt},
           {Json("2023-11-14T22:13:20"), std::nullopt},
           {Json("soon"), std::nullopt},
           {Json("  "), std::nullopt},
           {Json(1.5), std::nullopt},
           {Json(true), std::nullopt},
           {Json(nullptr), std::nullopt},
           {Json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
           {Json(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
       }) {
    EXPECT_EQ(parse_time_candidate_ms(value), ms) << value.dump();
  }
}

TEST(AuthJwt, ReadsClaimsWithoutPaddingOnly) {
  std::string token = token_with_claims(R"({"exp":1700000000,"sub":" u-1 "})");
  EXPECT_EQ(jwt_expiration_ms(token), 1700000000000);
  EXPECT_EQ(jwt_claim_string(token, "sub"), "u-1");
  EXPECT_FALSE(jwt_claim_string(token, "missing"));
  EXPECT_FALSE(jwt_expiration_ms("no-dots"));
  // The exp claim must be a JSON number, although the time parser above takes the same digits as
  // text.
  EXPECT_FALSE(jwt_expiration_ms(token_with_claims(R"({"exp":"1700000000"})")));
  // Seconds that would overflow when turned into milliseconds stop at the largest int64.
  EXPECT_EQ(jwt_expiration_ms(token_with_claims(R"({"exp":9223372036854775807})")),
            std::numeric_limits<std::int64_t>::max());
  // Only one dot: everything after it is the claims segment.
  std::string one_dot = token.substr(0, token.rfind('.'));
  EXPECT_EQ(jwt_expiration_ms(one_dot), 1700000000000);
  // "{}" is "e30"; with padding or stray bits it is refused.
  EXPECT_EQ(decode_base64url_no_pad("e30"), "{}");
  EXPECT_FALSE(decode_base64url_no_pad("e30="));
  // The final "1" is 110101; its low two bits belong to no byte and must be zero.
  EXPECT_FALSE(decode_base64url_no_pad("e31"));
  EXPECT_FALSE(jwt_expiration_ms("a.e30=.b"));
}

TEST(AuthSessionAccessors, CamelCaseFirstAndExpiryFallbacks) {
  // A blank camelCase value counts as absent, so the snake_case one is used, trimmed.
  std::optional<Json> session = Json{{"accessToken", "  "}, {"access_token", " at "}, {"refresh_token", "rt"}};
  EXPECT_EQ(session_access_token(session), "at");
  EXPECT_EQ(session_refresh_token(session), "rt");
  EXPECT_FALSE(session_access_token(std::nullopt));
  EXPECT_FALSE(session_expires_at_ms(std::nullopt));

  EXPECT_EQ(session_expires_at_ms(Json{{"expiresAt", nullptr}, {"expires_at", 5}}), 5000);
  EXPECT_EQ(session_expires_at_ms(Json{{"expiresAt", 7}, {"expires_at", 5}}), 7000);
  std::string token = token_with_claims(R"({"exp":100})");
  // An unreadable expiresAt falls through to the token's own exp: 100 seconds, so 100000.
  EXPECT_EQ(session_expires_at_ms(Json{{"expiresAt", "later"}, {"accessToken", token}}), 100000);
  EXPECT_FALSE(session_expires_at_ms(Json{{"expiresAt", "later"}}));
  EXPECT_FALSE(session_expires_at_ms(Json("a string session")));
}

}  // namespace
}  // namespace vantor::auth
