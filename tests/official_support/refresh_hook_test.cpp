#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/refresh_hook.h"
#include "http_utils/auth_refresh.h"
#include "official_support/requests.h"
#include "state/app_state.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/transport_trace_capture.h"

namespace vantor::auth {
namespace {

using testing::CloudReply;
using testing::CloudRequest;
using testing::CloudServiceStub;

// The whole 401 road: a cloud request with an expired token, the hook asking the
// sign-in for a fresh one, and the request repeated once with it. The handle is set
// once per process, so both phases live in one test.
TEST(AuthRefreshHook, RepeatsA401OnceWithTheFreshCredentialOnlyOnceTheAppIsUp) {
  AppState state("/nonexistent/Vantor/vantor-state.json", store::AppStore{});
  CloudServiceStub cloud;
  cloud.on("/vantor/v1/account", [](const CloudRequest& request) {
    return request.authorization == "Bearer fresh-SECRET" ? CloudReply{200, R"({"success":true,"data":{"ok":1}})"}
                                                          : CloudReply{401, R"({"message":"token expired"})"};
  });
  int calls = 0;
  std::string seen_reason;
  std::optional<std::string> seen_credential;
  install_ai_auth_refresh_hook(state, [&](const state::AppHandle&, AppState& given, std::string_view url,
                                          const std::optional<std::string>& credential,
                                          std::string_view reason) -> Result<std::optional<std::string>> {
    ++calls;
    EXPECT_EQ(&given, &state);
    EXPECT_NE(url.find("/vantor/v1/account"), std::string_view::npos);
    seen_reason = reason;
    seen_credential = credential;
    return std::optional<std::string>("fresh-SECRET");
  });
  Json settings{{"vantor_official_base_url", cloud.base_url()},
                {"vantor_auth_session_json", R"({"accessToken":"stale-SECRET"})"}};
  testing::TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();

  // Before start-up stored the handle: no refresh, the 401 stands.
  auto before = official_support::run_official_json_request_response(settings, "GET", "/account", std::nullopt);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 401);
  EXPECT_EQ(calls, 0);

  ASSERT_TRUE(state::set_global_app_handle(std::make_shared<testing::EventRecorder>()));
  auto after = official_support::run_official_json_request_response(settings, "GET", "/account", std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_reason, "json-http-401");
  EXPECT_EQ(seen_credential, "stale-SECRET");
  auto requests = cloud.requests_to("/vantor/v1/account");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].authorization, "Bearer fresh-SECRET");
  EXPECT_EQ(trace.all().find("SECRET"), std::string::npos) << trace.all();
  EXPECT_EQ(err.find("SECRET"), std::string::npos);

  // A failed refresh becomes the request's error; "nothing" keeps the 401.
  install_ai_auth_refresh_hook(state, [](const state::AppHandle&, AppState&, std::string_view,
                                         const std::optional<std::string>&,
                                         std::string_view) -> Result<std::optional<std::string>> {
    return fail("登录失效，请重新登录");
  });
  ::testing::internal::CaptureStderr();
  auto refused = official_support::run_official_json_request_response(settings, "GET", "/account", std::nullopt);
  install_ai_auth_refresh_hook(state, [](const state::AppHandle&, AppState&, std::string_view,
                                         const std::optional<std::string>&,
                                         std::string_view) -> Result<std::optional<std::string>> {
    return std::optional<std::string>();
  });
  auto kept = official_support::run_official_json_request_response(settings, "GET", "/account", std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "登录失效，请重新登录");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 401);
  install_ai_auth_refresh_hook(state, nullptr);
}

}  // namespace
}  // namespace vantor::auth
