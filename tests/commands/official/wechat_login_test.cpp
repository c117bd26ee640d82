/*
 * Follows a WeChat login by QR code from the first request to the stored session. Asking for the
 * code saves a snapshot in the settings, and a status poll without a sessionId takes it from
 * there. Polls only report progress until the service confirms; then the session and the confirmed
 * snapshot are stored, the generation grows and the front end is told. Later polls are answered
 * from that snapshot, and the last test shows that this also holds when two polls overlap.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth/runtime.h"
#include "commands/official/official_channel_fixture.h"

namespace vantor::commands::official {
namespace {

using channel_fixture::cloud_path;
using channel_fixture::OfficialChannelTest;
using testing::CloudReply;
using testing::CloudRequest;

// The tokens sit under auth_payload inside data, one level deeper than in an SMS login reply.
constexpr const char* kWechatConfirmedReply =
    R"({"success":true,"data":{"status":"confirmed","auth_payload":{"access_token":"at-wx","refresh_token":"rt-wx"}}})";

class OfficialWechatLogin : public OfficialChannelTest {
 protected:
  OfficialWechatLogin() {
    // The key arrives as a bare object here, with no data or api_key around it, and still has to
    // end up as the session's apiKey.
    cloud.on(cloud_path("/users/me/api-keys/ensure-default"), CloudReply{200, R"({"key":"sk-wx"})"});
  }
  // Leaves a snapshot with this session id in the store, which the polls that pass no payload
  // depend on. The fixture's answer reports a failure if the channel gives an error.
  void start_qr_login(const std::string& session_id) {
    cloud.on(cloud_path("/auth/login/wechat/url"),
             CloudReply{200, Json{{"data", {{"session_id", session_id}}}, {"success", true}}.dump()});
    answer("vantor-auth:wechat-url");
  }
  // Counts status polls alone, so the requests for the code and the API key do not disturb the
  // numbers.
  std::size_t status_requests() { return cloud.requests_to(cloud_path("/auth/login/wechat/status")).size(); }
};

TEST_F(OfficialWechatLogin, QrLoginSnapshotIsBuiltFromTheServiceAnswer) {
  cloud.on(cloud_path("/auth/login/wechat/url"),
           CloudReply{200, R"({"code":0,"data":{"sessionId":" s-1 ","url":"https://qr/x","expires_in":"300","enabled":"no"}})"});
  Json data = answer("vantor-auth:wechat-url")["data"];
  // The id is trimmed from " s-1 ", and the single url of the reply fills both qrContentUrl and
  // url.
  EXPECT_EQ(data["sessionId"], "s-1");
  EXPECT_EQ(data["qrContentUrl"], "https://qr/x");
  EXPECT_EQ(data["url"], "https://qr/x");
  // Values of the wrong kind are not converted: the text "300" gives the default of 120 and the
  // text "no" leaves enabled true. The next reply, with a real 60 and false, is taken as sent.
  EXPECT_EQ(data["expiresIn"], 120);
  EXPECT_EQ(data["enabled"], true);
  EXPECT_EQ(data["status"], "PENDING");
  // What is stored is exactly what the page received, so a later poll works from the same values.
  EXPECT_EQ(stored_json("vantor_auth_wechat_login_json"), data);
  EXPECT_EQ(cloud.requests().at(0).query, "state=quellmarch-desktop");
  // No settings update: the snapshot is the only thing written.
  EXPECT_TRUE(app->events().empty());

  // This reply has no data envelope and spells the id session_id; both forms are read.
  cloud.on(cloud_path("/auth/login/wechat/url"),
           CloudReply{200, R"({"session_id":"s-2","expires_in":60,"enabled":false,"status":"new"})"});
  data = answer("vantor-auth:wechat-url", {{"state", "a b/../c?d=1&e"}})["data"];
  EXPECT_EQ(data["expiresIn"], 60);
  EXPECT_EQ(data["enabled"], false);
  // A status given by the service is kept as written, while a missing one becomes PENDING as
  // above.
  EXPECT_EQ(data["status"], "new");
  // The state stays one query value whatever it holds.
  EXPECT_EQ(cloud.requests().at(1).query, "state=a%20b%2F..%2Fc%3Fd%3D1%26e");
}

TEST_F(OfficialWechatLogin, PollsReportTheStatusAndOnlyAConfirmationIsStored) {
  // The space and the slash in the id check that it is encoded in the query: "s 1/x" has to travel
  // as s%201%2Fx.
  start_qr_login("s 1/x");
  const Json before = stored_json("vantor_auth_wechat_login_json");
  cloud.on(cloud_path("/auth/login/wechat/status"), CloudReply{200, R"({"code":0,"data":{"status":"scanned"}})"});
  Json scanned = answer("auth:login-wechat-poll");
  // Poll statuses are put in upper case, so "scanned" from the service is reported as SCANNED.
  EXPECT_EQ(scanned["data"]["status"], "SCANNED");
  EXPECT_EQ(scanned["data"]["sessionId"], "s 1/x");
  EXPECT_EQ(scanned["data"]["session"], nullptr);
  EXPECT_EQ(cloud.requests_to(cloud_path("/auth/login/wechat/status")).at(0).query, "session_id=s%201%2Fx");
  // A poll that is not a confirmation writes nothing to the snapshot, so its stored status stays
  // PENDING although SCANNED was answered.
  EXPECT_EQ(stored_json("vantor_auth_wechat_login_json"), before);
  EXPECT_NE(debug_trace().find("wechat-status sessionId=s 1/x previous=PENDING next=SCANNED"), std::string::npos);

  // An error status without a status text still counts as pending.
  cloud.on(cloud_path("/auth/login/wechat/status"), CloudReply{500, R"({"message":"busy"})"});
  EXPECT_EQ(answer("vantor-auth:wechat-status")["data"]["status"], "PENDING");

  // Read after the unconfirmed polls, so the growth checked below belongs to the confirmation
  // alone.
  const auto generation = *auth::auth_generation(*state);
  cloud.on(cloud_path("/auth/login/wechat/status"), CloudReply{200, kWechatConfirmedReply});
  Json confirmed = answer("vantor-auth:wechat-status");
  EXPECT_EQ(confirmed["data"]["status"], "CONFIRMED");
  EXPECT_EQ(confirmed["data"]["session"]["accessToken"], "at-wx");
  EXPECT_EQ(confirmed["data"]["session"]["apiKey"], "sk-wx");
  EXPECT_GT(*auth::auth_generation(*state), generation);
  Json snapshot = stored_json("vantor_auth_wechat_login_json");
  EXPECT_EQ(snapshot["status"], "CONFIRMED");
  EXPECT_TRUE(snapshot["confirmedAt"].is_number_integer());
  EXPECT_EQ(stored_json("vantor_auth_session_json")["accessToken"], "at-wx");
  EXPECT_EQ(app->payloads_of("settings:updated").back()["source"], "official-wechat-confirmed");
  // One confirmation sends two session updates, as the SMS sign-in does.
  EXPECT_EQ(app->payloads_of("vantor-auth:session-updated").size(), 2u);

  // Polled again, the confirmation is answered from the snapshot.
  const auto polls = status_requests();
  Json again = answer("vantor-auth:wechat-status", {{"sessionId", "s 1/x"}});
  EXPECT_EQ(again["data"]["status"], "CONFIRMED");
  EXPECT_EQ(again["data"]["session"]["accessToken"], "at-wx");
  // The count is unchanged, so the service was not asked a second time for a login that is already
  // complete.
  EXPECT_EQ(status_requests(), polls);
}

TEST_F(OfficialWechatLogin, AConfirmationWithoutSessionIsStillCommitted) {
  start_qr_login("s-3");
  cloud.on(cloud_path("/auth/login/wechat/status"), CloudReply{200, R"({"status":"CONFIRMED"})"});
  Json confirmed = answer("vantor-auth:wechat-status");
  EXPECT_EQ(confirmed["data"]["session"], nullptr);
  // The snapshot is marked as confirmed even though no token came with the reply, and listeners
  // are told of a null session.
  EXPECT_TRUE(stored_json("vantor_auth_wechat_login_json").contains("confirmedAt"));
  EXPECT_EQ(app->payloads_of("vantor-auth:session-updated").back(), (Json{{"session", nullptr}}));
  // With no session to describe, the trace falls back to false for both tokens and 0 for the
  // expiry.
  EXPECT_NE(debug_trace().find("mode=wechat-poll sessionAccess=false refreshToken=false expiresAt=0"),
            std::string::npos);
}

TEST_F(OfficialWechatLogin, WithoutASessionIdNothingIsAsked) {
  // No code was requested and the payload names no session, so there is no id to poll with and the
  // call ends before any request.
  EXPECT_EQ(answer("vantor-auth:wechat-status"), (Json{{"error", "sessionId 不能为空"}, {"success", false}}));
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(OfficialWechatLogin, TwoPollersOfOneCodeConfirmItOnce) {
  start_qr_login("s-4");
  // Holds back the stub's reply, which keeps the first poll in flight for as long as the test
  // needs. The future is shared so that the handler could wait on it for more than one request.
  std::promise<void> release;
  auto released = release.get_future().share();
  cloud.on(cloud_path("/auth/login/wechat/status"), [released](const CloudRequest&) {
    released.wait();
    return CloudReply{200, kWechatConfirmedReply};
  });
  const auto generation = *auth::auth_generation(*state);
  // The loop after this waits until the stub has seen the first poll. Only then is the second
  // started, which fixes their order without relying on timing.
  auto first = std::async(std::launch::async, [&] { return call("vantor-auth:wechat-status"); });
  while (status_requests() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] { return call("vantor-auth:wechat-status"); });
  // The second poll waits for the first one's commit instead of asking as well.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Has to come before either get, since both polls are waiting on this reply. The check above is
  // not a fatal one for the same reason: leaving the test early would make the futures'
  // destructors wait for a release that never comes.
  release.set_value();
  auto first_outcome = first.get();
  auto second_outcome = second.get();
  ASSERT_TRUE(first_outcome.is_value());
  ASSERT_TRUE(second_outcome.is_value());
  EXPECT_EQ(second_outcome.json()["data"]["session"]["accessToken"], "at-wx");
  EXPECT_EQ(status_requests(), 1u);
  // Exactly one step, where other tests only ask for growth: a second commit of the same
  // confirmation would make it two.
  EXPECT_EQ(*auth::auth_generation(*state), generation + 1);
}

}  // namespace
}  // namespace vantor::commands::official
