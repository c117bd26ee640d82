#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "official_support/requests.h"
#include "support/cloud_service_stub.h"
#include "support/transport_trace_capture.h"

namespace vantor::official_support {
namespace {

using testing::CloudReply;
using testing::CloudServiceStub;
using testing::TransportTraceCapture;

Json settings_for(const CloudServiceStub& cloud) {
  return Json{{"vantor_official_base_url", cloud.base_url()},
              {"vantor_auth_session_json", R"({"accessToken":"at-SECRET","apiKey":"sk-cloud-SECRET"})"}};
}

TEST(OfficialRequests, AuthenticatedAndPublicFormsJoinPathsAndSendTheRightToken) {
  CloudServiceStub cloud;
  cloud.on("/vantor/v1/account", CloudReply{200, R"({"success":true,"data":{"id":1}})"});
  cloud.on("/vantor/v1/auth/refresh", CloudReply{200, R"({"code":0,"data":{"ok":true}})"});
  TransportTraceCapture trace;
  Json settings = settings_for(cloud);

  auto account = run_official_json_request_response(settings, "GET", "///account", std::nullopt);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->status, 200);
  EXPECT_EQ(account->body["data"]["id"], 1);

  auto refreshed = run_official_public_json_request(settings, "POST", "auth/refresh", Json{{"refresh_token", "rt"}});
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_EQ(official_unwrap_response_payload(*refreshed), (Json{{"ok", true}}));

  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/vantor/v1/account");
  EXPECT_EQ(requests[0].authorization, "Bearer at-SECRET");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].authorization, "");
  EXPECT_EQ(requests[1].body, R"({"refresh_token":"rt"})");
  EXPECT_TRUE(trace.matching("[official-http]").empty());
  EXPECT_EQ(official_request_url(settings, ""), cloud.base_url() + "/vantor/v1/");
}

TEST(OfficialRequests, ErrorStatusesAreAnswersWithOneTraceLine) {
  CloudServiceStub cloud;
  cloud.on("/vantor/v1/missing", CloudReply{404, R"({"message":"nope","refresh_token":"rt-SECRET"})"});
  cloud.on("/vantor/v1/coded", CloudReply{400, R"({"code":"E_BAD","message":"bad"})"});
  TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();
  auto missing = run_official_public_json_request_response(settings_for(cloud), "GET", "/missing", std::nullopt);
  auto coded = run_official_json_request_response(settings_for(cloud), "POST", "/coded", Json::object());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body["message"], "nope");
  ASSERT_TRUE(coded);

  auto lines = trace.matching("[official-http]");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[official-http] method=GET status=404 code=- url=" + cloud.base_url() +
                          "/vantor/v1/missing message=nope raw="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("status=400 code=E_BAD"), std::string::npos) << lines[1];
  for (const std::string& line : lines) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST(OfficialRequests, TransportFailureIsAnErrorText) {
  Json settings{{"vantor_official_base_url", "http://127.0.0.1:1"}};
  ::testing::internal::CaptureStderr();
  TransportTraceCapture trace;
  auto answer = run_official_public_json_request(settings, "GET", "/x", std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with("curl: (7)")) << answer.error();
}

TEST(OfficialRequests, TraceUrlsHideSecretQueryValues) {
  struct Case {
    const char* url;
    const char* traced;
  };
  const Case cases[] = {
      {"https://h/x", "https://h/x"},
      {"https://h/x?key=k1&page=2", "https://h/x?key=<REDACTED>&page=2"},
      {"https://h/x?access_token=t&client_secret=s&API_KEY=a#key=frag",
       "https://h/x?access_token=<REDACTED>&client_secret=<REDACTED>&API_KEY=<REDACTED>#key=frag"},
      {"https://h/x?flag&api_token=1&limit=30", "https://h/x?flag&api_token=<REDACTED>&limit=30"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_for_trace(c.url), c.traced) << c.url;
}

TEST(OfficialResponses, EnvelopeUnwrapAndItemCollection) {
  EXPECT_EQ(official_unwrap_response_payload(Json::parse(R"({"data":[1],"success":true})")), Json::array({1}));
  EXPECT_EQ(official_unwrap_response_payload(Json::parse(R"({"data":null,"code":0})")), Json());
  EXPECT_EQ(official_unwrap_response_payload(Json::parse(R"({"data":{"x":1}})")), Json::parse(R"({"data":{"x":1}})"));
  EXPECT_EQ(official_unwrap_response_payload(Json::array({2})), Json::array({2}));

  struct Case {
    const char* body;
    Json items;
  };
  for (const auto& [body, items] : std::vector<Case>{
           {R"({"data":{"total":3},"items":[1,2]})", Json::array({1, 2})},
           {R"({"data":{"total":3},"rows":[1]})", Json::array({1})},
           {R"({"data":{"list":[5]}})", Json::array({5})},
           {R"({"success":true,"data":{"data":{"recent_records":[7]}}})", Json::array({7})},
           {R"([3])", Json::array({3})},
           {R"("text")", Json::array()},
           {R"({"total":1})", Json::array()},
       }) {
    EXPECT_EQ(Json(official_response_items(Json::parse(body))), items) << body;
  }
  EXPECT_FALSE(response_items::collect_items(Json("text")));
  EXPECT_TRUE(response_items::collect_items(Json::array()));
}

TEST(OfficialModels, FetchUsesTheAiKeyAndFallsBackToTheCacheOnlyWhenTheExchangeFails) {
  CloudServiceStub cloud;
  cloud.on("/vantor/v1/models", CloudReply{200, R"({"success":true,"data":{"items":[{"id":"m1"}]}})"});
  Json settings = settings_for(cloud);
  settings["vantor_official_models_json"] = R"([{"id":"cached"}])";
  auto models = fetch_official_models_for_settings(settings);
  EXPECT_EQ(Json(models), Json::parse(R"([{"id":"m1"}])"));
  EXPECT_EQ(cloud.requests().at(0).authorization, "Bearer sk-cloud-SECRET");

  TransportTraceCapture trace;
  cloud.on("/vantor/v1/models", CloudReply{500, R"({"message":"down"})"});
  EXPECT_TRUE(fetch_official_models_for_settings(settings).empty());
  EXPECT_EQ(trace.matching("[official-http] method=GET status=500").size(), 1u);

  settings["vantor_official_base_url"] = "http://127.0.0.1:1";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Json(fetch_official_models_for_settings(settings)), Json::parse(R"([{"id":"cached"}])"));
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vantor::official_support
