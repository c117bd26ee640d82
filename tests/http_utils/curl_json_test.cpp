#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "http_utils/auth_refresh.h"
#include "http_utils/curl_json.h"
#include "support/transport_raw_server.h"
#include "support/transport_trace_capture.h"

namespace vantor::http_utils {
namespace {

using testing::RawRequest;
using testing::TransportRawServer;
using testing::TransportTraceCapture;

constexpr const char* kToken = "tok-SECRET-123";

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

TEST(CurlJsonRunner, SendsHeadersInOrderAndParsesTheAnswer) {
  TransportRawServer raw({[](int socket, const RawRequest&) { TransportRawServer::respond(socket, 200, R"({"ok":true})"); },
                          [](int socket, const RawRequest&) { TransportRawServer::respond(socket, 204, ""); }});
  TransportTraceCapture trace;

  auto answer = run_curl_json_response_attempt("POST", raw.base_url() + "/v1/echo", std::string("  tok  "),
                                               {{"X-Trace", "abc"}}, Json{{"b", 1}, {"a", "x"}}, 5, false, true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, (Json{{"ok", true}}));
  const RawRequest post = raw.requests().at(0);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, R"({"a":"x","b":1})");
  EXPECT_EQ(post.header("authorization"), "Bearer tok");
  EXPECT_EQ(post.header("content-type"), "application/json");
  std::vector<std::string> ours;
  for (const std::string& name : post.header_order) {
    if (name == "Content-Type" || name == "Authorization" || name == "X-Trace") ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "Authorization", "X-Trace"}));

  // A body-less GET sends no body; 204 with nothing reads as {} and writes one line.
  auto empty = run_curl_json_response_attempt("GET", raw.base_url() + "/v1/plain", std::string("   "), {},
                                              std::nullopt, 0, false, true);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, Json::object());
  const RawRequest get = raw.requests().at(1);
  EXPECT_EQ(get.method, "GET");
  EXPECT_TRUE(get.header("content-length").empty());
  EXPECT_TRUE(get.header("authorization").empty());
  EXPECT_EQ(trace.matching("empty_json_body method=GET").size(), 1u);
  EXPECT_TRUE(trace.matching("diagnostic").empty());
}

TEST(CurlJsonRunner, ErrorStatusIsAResultWithARedactedDiagnosticBlock) {
  TransportRawServer raw({[](int socket, const RawRequest& request) {
    // A server that echoes the credential must not get it into any line.
    TransportRawServer::respond(socket, 500, R"({"error":{"message":"boom sk-leaked_key1","code":"E5"}})",
                                "application/json", "X-Echo: " + request.header("authorization") + "\r\n");
  }});
  TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();
  auto answer = run_curl_json_response_attempt("POST", raw.base_url() + "/v1/chat/completions?key=AIzaQUERY",
                                               std::string(kToken), {{"X-Api-Key", "hdr-secret"}},
                                               Json{{"messages", Json::array()}, {"refresh_token", "rt-1"}},
                                               std::nullopt, false, true);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 500);
  auto blocks = trace.matching("[http][curl-json] diagnostic method=POST");
  ASSERT_EQ(blocks.size(), 1u);
  const std::string& block = blocks[0];
  EXPECT_TRUE(contains(block, "url=" + raw.base_url() + "/v1/chat/completions?key=<REDACTED>")) << block;
  EXPECT_TRUE(contains(block, "transport=default exit_status=exit status: 0")) << block;
  EXPECT_TRUE(contains(block, "response_status_trailer:\n500")) << block;
  EXPECT_TRUE(contains(block, "request_headers:\nContent-Type: application/json\nAuthorization: Bearer <REDACTED>\n"
                              "X-Api-Key: <REDACTED>"))
      << block;
  EXPECT_TRUE(contains(block, "request_body:\n<redacted chat completions request body;")) << block;
  EXPECT_TRUE(contains(block, "X-Echo: Bearer <REDACTED>")) << block;
  auto http_lines = trace.matching("[http-json] method=POST status=500 code=E5");
  ASSERT_EQ(http_lines.size(), 1u);
  EXPECT_TRUE(contains(http_lines[0], "transport=default"));
  for (const std::string& text : {trace.all(), err}) {
    EXPECT_FALSE(contains(text, kToken));
    EXPECT_FALSE(contains(text, "hdr-secret"));
    EXPECT_FALSE(contains(text, "AIzaQUERY"));
    EXPECT_FALSE(contains(text, "sk-leaked_key1"));
    EXPECT_FALSE(contains(text, "rt-1"));
  }
  EXPECT_TRUE(contains(err, "[http][curl-json] diagnostic")) << err;
}

TEST(CurlJsonRunner, TraceBodyVariableShowsChatBodiesOnlyForOne) {
  const auto url = std::string("https://x.example/v1/chat/completions");
  std::optional<std::string> body = R"({"model":"m","messages":[]})";
  ::setenv("VANTOR_HTTP_TRACE_BODY", "true", 1);
  EXPECT_EQ(debug_request_body(body, url, std::nullopt), "<redacted chat completions request body; 27 chars>");
  ::setenv("VANTOR_HTTP_TRACE_BODY", "1", 1);
  EXPECT_EQ(debug_request_body(body, url, std::nullopt), R"({"messages":[],"model":"m"})");
  ::unsetenv("VANTOR_HTTP_TRACE_BODY");
  EXPECT_EQ(debug_request_body(std::nullopt, "https://x/other", std::nullopt), "<empty>");
  EXPECT_EQ(split_debug_stdout_sections("a__VANTOR_HTTP_STATUS__:1\n__VANTOR_HTTP_STATUS__: 200 ").trailer, "200");
}

TEST(CurlJsonRunner, NonJsonBodyIsAnErrorWithAnExcerpt) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 200, "<html>\nmaintenance\n</html>", "text/html");
  }});
  TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();
  auto answer = run_curl_json_response_attempt("GET", raw.base_url() + "/page", std::nullopt, {}, std::nullopt,
                                               std::nullopt, false, true);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "上游返回了非 JSON 响应：status=200 body=<html>\nmaintenance\n</html>");
  auto lines = trace.matching("[http][curl-json] invalid_json method=GET");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(contains(lines[0], "status=200 body=<html>\\nmaintenance\\n</html> error=")) << lines[0];
  EXPECT_TRUE(trace.matching("diagnostic").empty());
}

TEST(CurlJsonRunner, EmptyReplyRetriesOnceOverHttp11) {
  TransportRawServer raw({[](int, const RawRequest&) {}});  // every connection: closed without a reply
  TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();
  auto answer = run_curl_json_response_attempt("POST", raw.base_url() + "/v1/x", std::string(kToken), {},
                                               Json::object(), 5, true, true);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "curl: (52) Empty reply from server");
  EXPECT_EQ(raw.connections(), 2);
  auto retries = trace.matching("[http][curl-json] transport retry method=POST");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_TRUE(contains(retries[0], "upgrade=http1.1 reason=curl: (52) Empty reply from server")) << retries[0];
  auto errors = trace.matching("curl_error method=POST");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(contains(errors[0], "transport=default exit_status=exit status: 52")) << errors[0];
  EXPECT_TRUE(contains(errors[1], "transport=http1.1")) << errors[1];
  EXPECT_EQ(trace.matching("error:\ncurl: (52) Empty reply from server").size(), 2u);
  EXPECT_FALSE(contains(trace.all() + err, kToken));
}

TEST(CurlJsonRunner, TimeOutIsReturnedWithoutRetry) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    TransportRawServer::respond(socket, 200, "{}");
  }});
  TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();
  auto answer = run_curl_json_response_attempt("GET", raw.base_url() + "/slow", std::nullopt, {}, std::nullopt, 1,
                                               false, true);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with("curl: (28) ")) << answer.error();
  EXPECT_TRUE(trace.matching("transport retry").empty());
  EXPECT_EQ(raw.connections(), 1);
}

TEST(CurlJsonRunner, A401IsRetriedOnceWithARefreshedToken) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 401, R"({"message":"expired"})");
  }});
  auto base = raw.base_url();
  int calls = 0;
  std::string reason;
  set_ai_auth_refresh_hook([&](std::string_view, const std::optional<std::string>& token, std::string_view why) {
    ++calls;
    reason = why;
    EXPECT_EQ(token, "old-token");
    return AuthRefreshOutcome(Result<std::string>("new-token"));
  });
  ::testing::internal::CaptureStderr();
  auto answer = run_curl_json_response_attempt("POST", base + "/vantor/v1/thing", std::string("old-token"),
                                               {}, Json::object(), 5, true, true);
  ::testing::internal::GetCapturedStderr();
  set_ai_auth_refresh_hook(nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reason, "json-http-401");
  ASSERT_EQ(raw.requests().size(), 2u);
  EXPECT_EQ(raw.requests()[0].header("authorization"), "Bearer old-token");
  EXPECT_EQ(raw.requests()[1].header("authorization"), "Bearer new-token");

  set_ai_auth_refresh_hook([](std::string_view, const std::optional<std::string>&, std::string_view) {
    return AuthRefreshOutcome(Result<std::string>(fail("官方账号未登录")));
  });
  ::testing::internal::CaptureStderr();
  auto refused = run_curl_json_response_attempt("POST", base + "/vantor/v1/thing", std::string("old-token"),
                                                {}, Json::object(), 5, true, true);
  ::testing::internal::GetCapturedStderr();
  set_ai_auth_refresh_hook(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "官方账号未登录");
}

}  // namespace
}  // namespace vantor::http_utils
