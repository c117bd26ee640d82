/*
 * Drives the one-shot chat calls against a stub service and checks both what was sent and what
 * came back. The fixture prepares one answer for each of the three protocols; a test calls by
 * protocol name, then reads the recorded requests in the order they were made. Tests for empty
 * answers and error statuses first replace the answer on a path. The error test also captures
 * transport trace lines to check their text and that keys stay out of them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "provider_runtime/model_calls.h"
#include "support/cloud_service_stub.h"
#include "support/transport_trace_capture.h"

namespace vantor::provider_runtime {
namespace {

using testing::CloudReply;
using testing::CloudRequest;
using testing::CloudServiceStub;
using testing::TransportTraceCapture;

// The blanks around hi must come back untouched from the text call.
constexpr const char* kOpenAiAnswer = R"({"choices":[{"message":{"content":"  hi  "}}]})";
constexpr const char* kAnthropicAnswer = R"({"content":[{"type":"text","text":"claude says"}]})";
constexpr const char* kGeminiAnswer = R"({"candidates":[{"content":{"parts":[{"text":"gemini says"}]}}]})";

class OneShotCalls : public ::testing::Test {
 protected:
  OneShotCalls() {
    provider.on("/v1/chat/completions", CloudReply{200, kOpenAiAnswer});
    provider.on("/v1/messages", CloudReply{200, kAnthropicAnswer});
    // Gemini puts the model name in the path, so Gemini calls in these tests must use gem-1 to
    // reach this answer.
    provider.on("/v1/models/gem-1:generateContent", CloudReply{200, kGeminiAnswer});
  }
  // Adds blanks and extra slashes around the /v1 base; the recorded path /v1/chat/completions
  // shows that they are removed before the path is joined.
  std::string base() const { return fmt::format(" {}/v1// ", provider.base_url()); }
  CloudServiceStub provider;
};

TEST_F(OneShotCalls, TextCallSpeaksEachProtocol) {
  // The protocol name matches without regard to case or outer blanks and the key is trimmed, but
  // the model name goes out as typed, capitals included.
  auto openai = invoke_chat_by_protocol("OpenAI ", base(), std::string(" sk-1 "), "Gpt-X", "hello");
  ASSERT_TRUE(openai) << openai.error();
  EXPECT_EQ(*openai, "  hi  ");
  auto anthropic = invoke_chat_by_protocol("anthropic", base(), std::nullopt, "claude-1", "hello");
  ASSERT_TRUE(anthropic) << anthropic.error();
  EXPECT_EQ(*anthropic, "claude says");
  auto gemini = invoke_chat_by_protocol("gemini", base(), std::string(" g-key "), "gem-1", "hello");
  ASSERT_TRUE(gemini) << gemini.error();
  EXPECT_EQ(*gemini, "gemini says");

  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-1");
  // Bodies are compared as text, so key order counts: keys are sorted and there is no white space
  // between them.
  EXPECT_EQ(requests[0].body, R"({"messages":[{"content":"hello","role":"user"}],"model":"Gpt-X","stream":false})");
  EXPECT_EQ(requests[1].authorization, "");
  // Sent with an empty value; the transport's libcurl drops headers whose value is
  // empty, so the stand-in may not see it at all.
  auto empty_key = requests[1].headers.find("x-api-key");
  EXPECT_TRUE(empty_key == requests[1].headers.end() || empty_key->second.empty());
  EXPECT_EQ(requests[1].headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[1].body,
            R"({"max_tokens":1024,"messages":[{"content":"hello","role":"user"}],"model":"claude-1"})");
  // The Gemini key travels trimmed in the query string and not in an Authorization header.
  EXPECT_EQ(requests[2].query, "key=g-key");
  EXPECT_EQ(requests[2].authorization, "");
  EXPECT_EQ(requests[2].body, R"({"contents":[{"parts":[{"text":"hello"}],"role":"user"}]})");
}

TEST_F(OneShotCalls, StructuredCallBodies) {
  // The calls are asserted because the checks below index the recorded requests; a call that sent
  // nothing would shift them. The empty system prompt is still sent as a system message.
  ASSERT_TRUE(invoke_structured_chat_by_protocol("openai", base(), std::nullopt, "m", "", "u", true));
  ASSERT_TRUE(invoke_structured_chat_by_protocol("anthropic", base(), std::string("ak"), "m", "sys", "u", true));
  ASSERT_TRUE(invoke_structured_chat_by_protocol("anthropic", base(), std::string("ak"), "m", "sys", "u", false));
  ASSERT_TRUE(invoke_structured_chat_by_protocol("gemini", base(), std::string("  "), "gem-1", "sys", "u", true));
  auto requests = provider.requests();
  EXPECT_EQ(requests[0].authorization, "");
  EXPECT_EQ(requests[0].body,
            R"({"messages":[{"content":"","role":"system"},{"content":"u","role":"user"}],"model":"m",)"
            R"("response_format":{"type":"json_object"},"stream":false})");
  EXPECT_EQ(requests[1].headers.at("x-api-key"), "ak");
  EXPECT_EQ(requests[1].body,
            R"({"max_tokens":1024,"messages":[{"content":"u","role":"user"}],"model":"m","system":"sys"})");
  // The last argument changes nothing for Anthropic: with true or false the body is the same.
  EXPECT_EQ(requests[1].body, requests[2].body);
  // A key of blanks counts as no key, so no key parameter is added.
  EXPECT_EQ(requests[3].query, "");
  EXPECT_EQ(requests[3].body,
            R"({"contents":[{"parts":[{"text":"u"}],"role":"user"}],"generationConfig":{"responseMimeType":)"
            R"("application/json"},"system_instruction":{"parts":[{"text":"sys"}]}})");
}

TEST_F(OneShotCalls, EmptyAnswersFailWithTheirRoadsText) {
  struct Case {
    std::string protocol, path, body, error;
  };
  // Null content, a content array and blank text count as empty for openai. For Gemini the first
  // part decides: it holds inlineData, so the text in the second part is not used.
  for (const auto& c : std::vector<Case>{
           {"openai", "/v1/chat/completions", R"({"choices":[{"message":{"content":null}}]})", "模型返回了空响应"},
           {"openai", "/v1/chat/completions", R"({"choices":[{"message":{"content":[{"text":"x"}]}}]})",
            "模型返回了空响应"},
           {"openai", "/v1/chat/completions", R"({"choices":[{"message":{"content":" \n "}}]})", "模型返回了空响应"},
           {"anthropic", "/v1/messages", R"({"content":[]})", "Anthropic returned an empty response"},
           {"gemini", "/v1/models/gem-1:generateContent",
            R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"later"}]}}]})",
            "Gemini returned an empty response"},
       }) {
    provider.on(c.path, CloudReply{200, c.body});
    auto answer = invoke_chat_by_protocol(c.protocol, base(), std::nullopt, "gem-1", "p");
    ASSERT_FALSE(answer) << c.body;
    EXPECT_EQ(answer.error().message(), c.error) << c.body;
  }
}

TEST_F(OneShotCalls, ErrorStatusesBecomeAiRequestErrorsWithATraceLine) {
  provider.on("/v1/chat/completions",
              CloudReply{401, R"({"error":{"code":"invalid_api_key","message":"bad key"}})"});
  provider.on("/v1/models/gem-1:generateContent", CloudReply{502, ""});
  TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();
  auto unauthorized = invoke_chat_by_protocol("openai", base(), std::string("sk-SECRET"), "m", "p");
  auto bad_gateway = invoke_chat_by_protocol("gemini", base(), std::string("g-SECRET"), "gem-1", "p");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().message(),
            "AI request failed: HTTP 401 [code=invalid_api_key] bad key\nRaw response: "
            R"({"error":{"code":"invalid_api_key","message":"bad key"}})");
  ASSERT_FALSE(bad_gateway);
  // An empty body has no message to show, so the status text stands in for it. That is why HTTP
  // 502 appears twice, and the raw response reads {}.
  EXPECT_EQ(bad_gateway.error().message(), "AI request failed: HTTP 502 HTTP 502\nRaw response: {}");

  auto lines = trace.matching("[ai-http]");
  // One line per failed call, in call order.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[ai-http] method=POST status=401 code=invalid_api_key url=" + provider.base_url() +
                          "/v1/chat/completions message=bad key raw="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(" | model=m protocol=openai operation=text"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(":generateContent?key=[REDACTED] "), std::string::npos) << lines[1];
  // Both keys contain SECRET, so one search over the whole trace covers the two of them.
  EXPECT_EQ(trace.all().find("SECRET"), std::string::npos) << trace.all();
}

}  // namespace
}  // namespace vantor::provider_runtime
