/*
 * Sends video analysis requests to a stub cloud service and checks both what goes over the wire
 * and what comes back. The protocol string picks one of two roads, Gemini's generateContent or
 * chat completions, which differ in URL, key placement and body. The stub answers by path and
 * records requests in order, so later assertions pick them by index. A call yields either the
 * answer text or an error whose message is compared.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "official_support/video_analysis.h"
#include "support/cloud_service_stub.h"
#include "support/transport_trace_capture.h"

namespace vantor::official_support {
namespace {

using testing::CloudReply;
using testing::CloudServiceStub;

TEST(VideoAnalysis, GeminiRoadSendsTheVideoInline) {
  CloudServiceStub provider;
  provider.on("/v1beta/models/gem:generateContent",
              CloudReply{200, R"({"candidates":[{"content":{"parts":[{"text":" {\"ok\":1} "}]}}]})"});
  auto answer = invoke_video_analysis_by_protocol("gemini", provider.base_url() + "/v1beta/", std::string("gk"), "gem",
                                                  "sys", "user", "video/mp4", "QUJD");
  ASSERT_TRUE(answer) << answer.error();
  // The model's text comes back untouched, with its surrounding spaces.
  EXPECT_EQ(*answer, R"( {"ok":1} )");
  auto request = provider.requests().at(0);
  // On this road the key travels in the query string and no authorization header is sent.
  EXPECT_EQ(request.query, "key=gk");
  EXPECT_EQ(request.authorization, "");
  // Comparing parsed JSON ignores key order and spacing but still fails on an extra or missing
  // field.
  EXPECT_EQ(Json::parse(request.body),
            Json::parse(R"({"system_instruction":{"parts":[{"text":"sys"}]},
                            "contents":[{"role":"user","parts":[{"text":"user"},
                                        {"inlineData":{"mimeType":"video/mp4","data":"QUJD"}}]}],
                            "generationConfig":{"responseMimeType":"application/json"}})"));
}

TEST(VideoAnalysis, OpenAiRoadUsesADataUrlAndJoinsTextParts) {
  CloudServiceStub provider;
  provider.on("/v1/chat/completions",
              CloudReply{200, R"({"choices":[{"message":{"content":[{"text":"a"},{"content":"b"},{"text":5,"content":"x"}]}}]})"});
  // The protocol is matched exactly: "Gemini" with a capital takes the chat completions road like
  // the other two.
  for (std::string protocol : {"Gemini", "anthropic", "openai"}) {
    auto answer = invoke_video_analysis_by_protocol(protocol, fmt::format(" {}/v1/ ", provider.base_url()), std::nullopt,
                                                    "QwEn-VL", "sys", "user", "video/mp4", "QUJD");
    ASSERT_TRUE(answer) << protocol << ": " << answer.error();
    EXPECT_EQ(*answer, "ab");
  }
  ASSERT_TRUE(invoke_video_analysis_by_protocol("openai", provider.base_url() + "/v1", std::string("sk"), "gpt-v",
                                                "sys", "user", "video/webm", "QUJD"));
  auto requests = provider.requests();
  // Three requests come from the loop and one from the call with a key, which is therefore at
  // index 3.
  ASSERT_EQ(requests.size(), 4u);
  Json body = Json::parse(requests[0].body);
  EXPECT_EQ(requests[0].authorization, "");
  EXPECT_EQ(body["model"], "QwEn-VL");
  EXPECT_EQ(body["modalities"], Json::array({"text"}));
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"][0], (Json{{"role", "system"}, {"content", "sys"}}));
  // For QwEn-VL the data URL has no media type, while gpt-v below gets data:video/webm.
  EXPECT_EQ(body["messages"][1]["content"][0]["video_url"]["url"], "data:;base64,QUJD");
  EXPECT_EQ(body["messages"][1]["content"][1], (Json{{"type", "text"}, {"text", "user"}}));
  EXPECT_EQ(requests[3].authorization, "Bearer sk");
  EXPECT_EQ(Json::parse(requests[3].body)["messages"][1]["content"][0]["video_url"]["url"], "data:video/webm;base64,QUJD");
}

TEST(VideoAnalysis, EmptyAnswersAndErrorStatuses) {
  CloudServiceStub provider;
  provider.on("/v1/chat/completions", CloudReply{200, R"({"id":"x"})"});
  // The first part has no text, and "later" in the second is not picked up, so this reply counts
  // as empty.
  provider.on("/models/gem:generateContent",
              CloudReply{200, R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"later"}]}}]})"});
  auto openai = invoke_video_analysis_by_protocol("openai", provider.base_url() + "/v1", std::nullopt, "m", "s", "u",
                                                  "video/mp4", "QUJD");
  auto gemini = invoke_video_analysis_by_protocol("gemini", provider.base_url(), std::nullopt, "gem", "s", "u",
                                                  "video/mp4", "QUJD");
  EXPECT_EQ(openai.error().message(), "Video Analysis Agent returned an empty response");
  EXPECT_EQ(gemini.error().message(), "Video Analysis Agent returned an empty response");

  provider.on("/v1/chat/completions", CloudReply{413, R"({"message":"too big"})"});
  // Capture starts after the two earlier calls, so the single matching trace line belongs to the
  // refused request.
  testing::TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();
  auto refused = invoke_video_analysis_by_protocol("openai", provider.base_url() + "/v1", std::nullopt, "m", "s", "u",
                                                   "video/mp4", "QUJD");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("AI request failed: HTTP 413 too big")) << refused.error();
  EXPECT_EQ(trace.matching("operation=video-analysis").size(), 1u);
  // A message that is not an object yields an empty string.
  EXPECT_EQ(openai_chat_message_content(Json(3)), "");
}

}  // namespace
}  // namespace vantor::official_support
