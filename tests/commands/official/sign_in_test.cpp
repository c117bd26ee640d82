/*
 * Runs sign-in by SMS code, registration and WeChat code against canned service replies. A
 * successful sign-in takes the tokens from the first reply, fetches an API key with a second
 * request, stores the session, raises the auth generation and tells the front end. The failing
 * cases check the reverse: input that is missing never reaches the service, and a refused login
 * leaves the generation, settings and events as they were. The token texts are distinctive so that
 * a search can show where they do not appear.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "auth/runtime.h"
#include "commands/official/official_channel_fixture.h"
#include "persistence/store_io.h"

namespace vantor::commands::official {
namespace {

using channel_fixture::cloud_path;
using channel_fixture::OfficialChannelTest;
using testing::CloudReply;

// Written in the service's own naming; the program turns access_token into accessToken and
// refresh_token into refreshToken before storing them.
constexpr const char* kSignInSmsReply =
    R"({"success":true,"data":{"access_token":"at-sms-7f3","refresh_token":"rt-sms-9c1","expires_in":3600,"user":{"id":"u1"}}})";
constexpr const char* kSignInKeyReply =
    R"({"success":true,"data":{"api_key":{"id":"k1","key":"sk-live-5e8a1","key_prefix":"sk-l","key_last4":"5e8a1"}}})";

// A file that cannot be opened gives an empty text and no error, so callers have to check for that
// before searching it.
std::string signed_in_store_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Supplies replies for the whole sign-in path, including the key request that follows the login. A
// test that needs another outcome registers a new reply for the same path, as the 401 case does.
class OfficialSignIn : public OfficialChannelTest {
 protected:
  OfficialSignIn() {
    cloud.on(cloud_path("/auth/login/sms"), CloudReply{200, kSignInSmsReply});
    cloud.on(cloud_path("/auth/register/sms"), CloudReply{200, kSignInSmsReply});
    cloud.on(cloud_path("/users/me/api-keys/ensure-default"), CloudReply{200, kSignInKeyReply});
  }
};

TEST_F(OfficialSignIn, SmsSignInStoresTheSessionAndTellsTheFrontEndTwice) {
  const auto before = *auth::auth_generation(*state);
  // Uses the older channel name, and padded values to show the clean-up: " 13800000000 " is sent
  // without its spaces, and the blank invite code is sent as null.
  Json signed_in = answer("auth:login-sms", {{"phone", " 13800000000 "}, {"code", "1234"}, {"inviteCode", " "}});
  EXPECT_EQ(signed_in["success"], true);
  EXPECT_EQ(signed_in["routeSynced"], true);
  EXPECT_EQ(signed_in["session"]["accessToken"], "at-sms-7f3");
  // This key is not part of the login reply; it comes from the ensure-default request and is
  // merged into the session.
  EXPECT_EQ(signed_in["session"]["apiKey"], "sk-live-5e8a1");

  auto sent = cloud.requests_to(cloud_path("/auth/login/sms"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"code", "1234"}, {"invite_code", nullptr}, {"phone", "13800000000"}}));
  EXPECT_EQ(sent[0].authorization, "");

  Json session = stored_json("vantor_auth_session_json");
  EXPECT_EQ(session["accessToken"], "at-sms-7f3");
  EXPECT_EQ(session["refreshToken"], "rt-sms-9c1");
  EXPECT_GT(*auth::auth_generation(*state), before);
  auto updates = app->payloads_of("vantor-auth:session-updated");
  // Two updates are sent for one sign-in and they are identical, so a listener must cope with
  // receiving the same session again.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["session"]["accessToken"], "at-sms-7f3");
  EXPECT_EQ(updates[1], updates[0]);
  EXPECT_EQ(app->payloads_of("settings:updated").at(0)["source"], "official-login-sms");

  // The trace says how the sign-in went, never with what.
  const std::string trace = debug_trace();
  // The match stops at "expiresAt=", leaving the time itself unchecked. Tokens are traced only as
  // true or false.
  EXPECT_NE(trace.find("login-success mode=sms-login sessionAccess=true refreshToken=true expiresAt="),
            std::string::npos);
  // Forces the write now, so the file read next holds the session that was just stored.
  ASSERT_TRUE(persistence::persist_store_now(*state));
  const std::string store_file = signed_in_store_text(state->store_path);
  // Without this check a missing or unreadable file would pass the search below, since nothing can
  // be found in an empty text.
  ASSERT_FALSE(store_file.empty());
  // The access token was found in the settings in memory above, so the store has to write them to
  // disk in a form that does not show it.
  for (const char* secret : {"at-sms-7f3", "rt-sms-9c1", "sk-live-5e8a1"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    EXPECT_EQ(store_file.find(secret), std::string::npos) << secret;
  }
}

TEST_F(OfficialSignIn, RegisterSendsTheSameBodyToItsOwnPath) {
  Json registered = answer("vantor-auth:register-sms", {{"phone", "139"}, {"code", "42"}, {"inviteCode", "INV"}});
  EXPECT_EQ(registered["success"], true);
  auto sent = cloud.requests_to(cloud_path("/auth/register/sms"));
  ASSERT_EQ(sent.size(), 1u);
  // The same three members as for a login; here the invite code has content and is passed on as
  // "INV" instead of null.
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"code", "42"}, {"invite_code", "INV"}, {"phone", "139"}}));
  EXPECT_EQ(app->payloads_of("settings:updated").at(0)["source"], "official-register-sms");
}

TEST_F(OfficialSignIn, MissingInputIsAnsweredWithoutARequest) {
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // A code of only spaces counts as missing, just like an absent member or an empty one.
  for (const auto& [channel, payload, error] :
       {Case{"vantor-auth:login-sms", {{"phone", "139"}, {"code", "  "}}, "请输入手机号和验证码"},
        Case{"vantor-auth:register-sms", {{"code", "1"}}, "请输入手机号和验证码"},
        Case{"vantor-auth:send-sms-code", Json::object(), "请输入手机号"},
        Case{"vantor-auth:login-wechat-code", {{"code", ""}}, "缺少微信授权 code"}}) {
    EXPECT_EQ(answer(channel, payload), (Json{{"error", error}, {"success", false}})) << channel;
  }
  // Checked once after the loop, so it holds for all four cases together.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(OfficialSignIn, ARefusedOrUnreachableServiceChangesNothing) {
  // Any answer to the code request counts; only a missing answer is reported.
  cloud.on(cloud_path("/auth/send-sms-code"), CloudReply{429, R"({"message":"slow down"})"});
  // The 429 still gives success, because the reply has a readable JSON body; its message is not
  // passed on.
  EXPECT_EQ(answer("vantor-auth:send-sms-code", {{"phone", "139"}}), (Json{{"success", true}}));
  // Here the status is 200 but the body is not JSON, and that is what makes the call fail:
  // readability decides, not the status.
  cloud.on(cloud_path("/auth/send-sms-code"), CloudReply{200, "<html>"});
  Json unreadable = answer("vantor-auth:send-sms-code", {{"phone", "139"}});
  EXPECT_EQ(unreadable["success"], false);
  EXPECT_TRUE(unreadable["error"].is_string());

  cloud.on(cloud_path("/auth/login/sms"), CloudReply{401, R"({"message":"验证码错误"})"});
  const auto before = *auth::auth_generation(*state);
  // The service's own message is not shown. The 401 body has no token, so the login ends in a
  // channel error about the missing access_token.
  EXPECT_EQ(error_of("vantor-auth:login-sms", {{"phone", "139"}, {"code", "0"}}), "登录结果缺少 access_token");
  EXPECT_EQ(*auth::auth_generation(*state), before);
  EXPECT_EQ(stored_settings().value("vantor_auth_session_json", ""), "");
  // Covers the two code requests as well as the refused login.
  EXPECT_TRUE(app->events().empty());
}

TEST_F(OfficialSignIn, WechatCodeSignInUsesTheSharedCompletion) {
  cloud.on(cloud_path("/auth/login/wechat"), CloudReply{200, kSignInSmsReply});
  Json signed_in = answer("vantor-auth:login-wechat-code", {{"code", "wx-code"}});
  EXPECT_EQ(signed_in["session"]["accessToken"], "at-sms-7f3");
  // The body holds the code alone, without the phone or invite members of the SMS login.
  EXPECT_EQ(Json::parse(cloud.requests_to(cloud_path("/auth/login/wechat")).at(0).body), (Json{{"code", "wx-code"}}));
  // The completion is shared, so the source in the event and the mode in the trace are what tell
  // this sign-in from the SMS one.
  EXPECT_EQ(app->payloads_of("settings:updated").at(0)["source"], "official-login-wechat-code");
  EXPECT_NE(debug_trace().find("login-success mode=wechat-code"), std::string::npos);
}

}  // namespace
}  // namespace vantor::commands::official
