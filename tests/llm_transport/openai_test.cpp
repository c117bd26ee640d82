/*
 * Drives the non-streamed chat completion call against a local server whose handlers script each
 * connection, then checks three things: the parsed answer or typed error, the number of
 * connections the call cost, and the trace lines it left. The connection count is how retries
 * show, since every further attempt arrives as another connection. Most tests end by searching the
 * trace for the key, so logging that leaks it fails beside the behaviour under test. The preferred
 * transport mode and the auth refresh hook outlive a single call, so tests touching them depend on
 * what ran before.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "http_utils/auth_refresh.h"
#include "llm_transport/openai.h"
#include "llm_transport/transport_modes.h"
#include "support/transport_raw_server.h"
#include "support/transport_trace_capture.h"

namespace vantor::llm_transport::openai {
namespace {

using testing::RawRequest;
using testing::TransportRawServer;
using testing::TransportTraceCapture;

constexpr const char* kKey = "sk-test-KEY0123456789";

// The base URL ends in "/v1//" on purpose: the tests expect requests at "/v1/chat/completions", so
// the transport has to trim the trailing slashes before it appends its path.
runtime_records::ResolvedChatConfig config_for(const TransportRawServer& raw, std::string model = "gpt-test") {
  return {.protocol = "openai", .base_url = raw.base_url() + "/v1//", .model_name = std::move(model), .api_key = std::string(kKey), .reasoning_effort = std::nullopt};
}

const Json kBody{{"model", "gpt-test"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"stream", "true"}};

void expect_no_key(const TransportTraceCapture& trace) {
  EXPECT_EQ(trace.all().find(kKey), std::string::npos) << trace.all();
}

TEST(OpenaiJsonTransport, SendsTheBodyAsGivenAndGivesTheParsedAnswer) {
  TransportRawServer raw({[](int socket, const RawRequest& request) {
    // The comparison is on the exact bytes of the dump. A changed body still gets a 200, but with
    // JSON that holds no "hello", so the mismatch shows up in the content check below.
    TransportRawServer::respond(socket, 200, request.body == kBody.dump() ? R"({"choices":[{"message":{"content":"hello"}}]})"
                                                                           : R"({"wrong":true})");
  }});
  TransportTraceCapture trace;
  auto answer = run_openai_json_chat_completion_transport(config_for(raw), kBody, 0, true);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ((*answer)["choices"][0]["message"]["content"], "hello");
  const RawRequest request = raw.requests().at(0);
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("accept"), "application/json");  // "stream" is a string, not true
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_TRUE(request.header("accept-encoding").empty());
  expect_no_key(trace);
}

TEST(OpenaiJsonTransport, ClientErrorsAreNotRetriedAndServerErrorsAreRetriedWithBackoff) {
  TransportRawServer bad({[](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 400, R"({"error":{"message":"bad request","code":"invalid"}})");
  }});
  auto refused = run_openai_json_chat_completion_transport(config_for(bad), kBody, std::nullopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(bad.connections(), 1);
  EXPECT_EQ(refused.error().kind, TransportErrorKind::Status);
  EXPECT_EQ(refused.error().status, 400);
  // The raw response is the parsed body written out again, not the bytes received: the server sent
  // "message" before "code", and the keys come back sorted.
  EXPECT_EQ(refused.error().display(),
            R"(AI request failed: HTTP 400 [code=invalid] bad request)" "\n"
            R"(Raw response: {"error":{"code":"invalid","message":"bad request"}})");

  TransportRawServer busy({[](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 503, "overloaded", "text/plain");
  }});
  TransportTraceCapture trace;
  auto started = monotonic_ms();
  auto failed = run_openai_json_chat_completion_transport(config_for(busy), kBody, std::nullopt, true);
  auto elapsed = monotonic_ms() - started;
  ASSERT_FALSE(failed);
  EXPECT_EQ(busy.connections(), 3);
  EXPECT_EQ(failed.error().status, 503);
  // Three attempts leave two waits between them, so the call takes at least 350 + 700 = 1050 ms
  // and must stay under 470 + 820 + 400 = 1690 ms. The second wait being longer is the backoff.
  EXPECT_GE(elapsed, 350 + 700);
  EXPECT_LT(elapsed, 470 + 820 + 400);
  auto retries = trace.matching("[runtime][transport][openai][json] retry attempt=");
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_NE(retries[0].find("attempt=2/3 transport=default delay_ms="), std::string::npos) << retries[0];
  EXPECT_NE(retries[1].find("attempt=3/3"), std::string::npos);
  // A 503 is a complete HTTP answer, so the retries stay on the default transport; only broken
  // transfers cause the move to HTTP/1.1.
  EXPECT_TRUE(trace.matching("upgrade=http1.1").empty());
  EXPECT_EQ(trace.matching("[ai-http] method=POST status=503").size(), 3u);
  expect_no_key(trace);
}

TEST(OpenaiJsonTransport, BrokenTransfersMoveToHttp11AndTheModeIsRemembered) {
  // Returning without writing a byte ends the connection with no response, which curl reports as
  // error 52.
  auto empty_reply = [](int, const RawRequest&) {};
  auto ok = [](int socket, const RawRequest&) { TransportRawServer::respond(socket, 200, R"({"id":"done"})"); };
  // Handlers are used up in connection order: three empty replies exhaust the default attempts,
  // the fourth connection is the HTTP/1.1 try that succeeds, and the fifth serves the second call.
  TransportRawServer raw({empty_reply, empty_reply, empty_reply, ok, ok});
  TransportTraceCapture trace;
  auto config = config_for(raw, "upgrade-model");
  // The remembered mode is looked up by config, so this model name should not be shared with a
  // test that expects the default mode; otherwise the upgrade would already have happened here.
  ASSERT_EQ(preferred_transport_mode(config), TransportMode::Default);
  auto answer = run_openai_json_chat_completion_transport(config, kBody, std::nullopt, true);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ((*answer)["id"], "done");
  EXPECT_EQ(raw.connections(), 4);
  auto errors = trace.matching("[runtime][transport][openai][json] request-error model=upgrade-model transport=default "
                               "stream=false");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("timeout=client-default"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("diagnostic=message=curl: (52) Empty reply from server"), std::string::npos) << errors[0];
  EXPECT_EQ(trace.matching("[runtime][transport][openai][json] retry upgrade=http1.1 reason=curl: (52)").size(), 1u);
  EXPECT_EQ(preferred_transport_mode(config), TransportMode::Http11);

  auto again = run_openai_json_chat_completion_transport(config, kBody, std::nullopt, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(raw.connections(), 5);
  expect_no_key(trace);
}

TEST(OpenaiJsonTransport, A401IsAnsweredByOneRefreshedKey) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    // The error text echoes the key, so the trace check at the end also covers secrets that come
    // back in a server's answer.
    TransportRawServer::respond(socket, 401, R"({"error":{"message":"invalid key sk-test-KEY0123456789"}})");
  }});
  int calls = 0;
  http_utils::set_ai_auth_refresh_hook([&](std::string_view url, const std::optional<std::string>& key,
                                           std::string_view reason) {
    ++calls;
    EXPECT_TRUE(url.ends_with("/v1/chat/completions"));
    EXPECT_EQ(key, kKey);
    EXPECT_EQ(reason, "json-http-401");
    return http_utils::AuthRefreshOutcome(Result<std::string>("sk-fresh-999"));
  });
  TransportTraceCapture trace;
  auto answer = run_openai_json_chat_completion_transport(config_for(raw), kBody, std::nullopt, true);
  // The hook captures the local counter by reference, so it is cleared before the first ASSERT,
  // which could return early and leave a dangling hook for later tests.
  http_utils::set_ai_auth_refresh_hook(nullptr);
  ASSERT_FALSE(answer);
  // The refreshed key is refused with 401 as well, yet the hook is not asked again: two requests
  // in all, then the error is returned.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer.error().status, 401);
  ASSERT_EQ(raw.requests().size(), 2u);
  EXPECT_EQ(raw.requests()[1].header("authorization"), "Bearer sk-fresh-999");
  expect_no_key(trace);
  EXPECT_EQ(trace.all().find("sk-fresh-999"), std::string::npos);
}

TEST(OpenaiJsonTransport, NonJsonAnswersAndTimeOuts) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
                            TransportRawServer::respond(socket, 200, "<html>oops</html>", "text/html");
                          },
                          [](int socket, const RawRequest&) {
                            // Sleeps past the 1 second limit of the second call, so the client
                            // gives up before this answer is sent.
                            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                            TransportRawServer::respond(socket, 200, "{}");
                          }});
  TransportTraceCapture trace;
  auto parse = run_openai_json_chat_completion_transport(config_for(raw), kBody, std::nullopt, true);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().kind, TransportErrorKind::Parse);
  EXPECT_TRUE(parse.error().message.starts_with("Invalid JSON response: ")) << parse.error().message;
  // An unparsable 200 is final: a retry would have reached the second handler and made a second
  // connection.
  EXPECT_EQ(raw.connections(), 1);
  EXPECT_EQ(trace.matching("[ai-http] invalid_json method=POST").size(), 1u);

  // Calls the single attempt directly, so the timeout is seen without the retry loop around it.
  auto timed_out = run_json_attempt(config_for(raw), kBody, 1, true, TransportMode::Default);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, TransportErrorKind::Timeout);
  EXPECT_TRUE(timed_out.error().message.starts_with("curl: (28) ")) << timed_out.error().message;
  // Index 0 is the timeout's own line, because the parse failure above is traced as invalid_json
  // and not as a request-error.
  EXPECT_NE(trace.matching("request-error").at(0).find("timeout=1 url="), std::string::npos);
  expect_no_key(trace);
}

TEST(OpenaiJsonTransport, MiniMaxEndpointsGoThroughTheJsonRunner) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 500, R"({"base_resp":{"status_msg":"busy"},"message":"busy"})");
  }});
  TransportTraceCapture trace;
  ::testing::internal::CaptureStderr();
  // The config differs from the other tests only in its model name; the endpoint is still the
  // local server.
  auto config = config_for(raw, "MiniMax-Text-01");
  auto answer = run_openai_json_chat_completion_transport(config, kBody, std::nullopt, false);
  // Capture ends before any ASSERT can leave the test, so stderr is restored on failure too.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  // One connection for a 500, where the 503 in the backoff test took three.
  EXPECT_EQ(raw.connections(), 1);
  EXPECT_EQ(answer.error().mode, TransportMode::Http11);
  EXPECT_EQ(answer.error().kind, TransportErrorKind::Status);
  EXPECT_EQ(raw.requests()[0].header("accept-encoding"), "identity");
  EXPECT_EQ(raw.requests()[0].header("connection"), "keep-alive");
  EXPECT_EQ(trace.matching("| transport=curl-http1.1").size(), 1u);
  expect_no_key(trace);
  EXPECT_EQ(err.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace vantor::llm_transport::openai
