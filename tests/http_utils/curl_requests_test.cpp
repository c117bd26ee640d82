/*
 * Runs the curl-backed request helpers against a local raw socket server and checks what they
 * return as well as the headers and body that arrived. Each request test gives the server a
 * handler with a fixed answer, then reads the recorded requests by position. The order of the
 * calls therefore fixes the indexes, and a call inserted early shifts those after it. Base URL
 * trimming and base64 decoding are checked as plain values, without a server.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_utils/curl_json.h"
#include "http_utils/curl_requests.h"
#include "support/transport_raw_server.h"

namespace vantor::http_utils {
namespace {

using testing::RawRequest;
using testing::TransportRawServer;

TEST(CurlTextAndBytes, ReturnTheAnswerWhateverItsStatus) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 404, "<h1>missing</h1>\n", "text/html");
  }});
  // A 404 still yields a value here, because the error side is for curl itself failing, not for
  // the status of an answer.
  auto page = run_curl_text("GET", raw.base_url() + "/nope", {{"X-A", "1"}}, std::nullopt);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, "<h1>missing</h1>\n");

  // A token of blanks counts as no token, so no Authorization header may appear.
  auto bytes = run_curl_bytes("GET", raw.base_url() + "/img", std::string("  "), {}, std::nullopt);
  ASSERT_TRUE(bytes);
  // Index 1, since the text request above was recorded at 0.
  const RawRequest request = raw.requests().at(1);
  EXPECT_TRUE(request.header("authorization").empty());
  EXPECT_TRUE(request.header("content-type").empty());

  // The caller passes no headers, so the JSON Content-Type has to come from the presence of a
  // body.
  auto posted = run_curl_bytes("POST", raw.base_url() + "/img", std::string("t1"), {}, Json{{"a", 1}});
  ASSERT_TRUE(posted);
  EXPECT_EQ(raw.requests().at(2).header("content-type"), "application/json");
  EXPECT_EQ(raw.requests().at(2).header("authorization"), "Bearer t1");
  EXPECT_EQ(raw.requests().at(2).body, R"({"a":1})");

  // Nothing is expected to listen on port 1. Exit code 7 is curl's failure to connect, and just
  // the prefix is compared because the rest is curl's own wording.
  auto refused = run_curl_text("GET", "http://127.0.0.1:1/x", {}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("curl: (7) ")) << refused.error();
}

TEST(CurlExchange, AHeaderWithAnEmptyValueIsSentEmpty) {
  TransportRawServer raw({[](int socket, const RawRequest&) { TransportRawServer::respond(socket, 200, "{}"); }});
  // Curl takes a header with nothing after its colon as an order to drop that header, so an empty
  // value needs its own form to be sent at all.
  ASSERT_TRUE(run_curl_text("GET", raw.base_url() + "/a", {{"x-api-key", ""}, {"X-Blank", "  "}, {"X-Set", "1"}},
                            std::nullopt));
  ASSERT_TRUE(run_curl_json_response_attempt("POST", raw.base_url() + "/b", std::nullopt,
                                             {{"x-api-key", ""}}, Json::object(), 5, false, false));
  for (const RawRequest& request : raw.requests()) {
    // An absent header also reads as "" through header(), so presence has to be checked
    // separately.
    EXPECT_TRUE(request.headers.contains("x-api-key")) << request.raw;
    EXPECT_EQ(request.header("x-api-key"), "") << request.raw;
  }
  const RawRequest first = raw.requests().at(0);
  EXPECT_TRUE(first.headers.contains("x-blank")) << first.raw;
  EXPECT_EQ(first.header("x-set"), "1");
}

TEST(CurlExchange, ABodilessRequestOfABodyMethodAnnouncesLengthZero) {
  TransportRawServer raw({[](int socket, const RawRequest&) { TransportRawServer::respond(socket, 200, "{}"); }});
  struct Case {
    std::string method;
    std::string content_length;  // "" when the header must be absent
  };
  // The lower-case "patch" requires the body-method check to ignore case.
  for (const auto& [method, content_length] :
       {Case{"POST", "0"}, Case{"PUT", "0"}, Case{"patch", "0"}, Case{"GET", ""}, Case{"DELETE", ""}}) {
    // The count before the call is the index of the request that the call adds.
    const std::size_t before = raw.requests().size();
    ASSERT_TRUE(run_curl_text(method, raw.base_url() + "/x", {}, std::nullopt)) << method;
    const RawRequest request = raw.requests().at(before);
    EXPECT_EQ(request.header("content-length"), content_length) << method << "\n" << request.raw;
    EXPECT_EQ(request.headers.contains("content-length"), !content_length.empty()) << method;
    // Nothing was sent, so nothing is announced as a form either.
    EXPECT_FALSE(request.headers.contains("content-type")) << method << "\n" << request.raw;
    EXPECT_TRUE(request.body.empty()) << method;
  }

  // The JSON runner's own Content-Type stays when it posts without a body.
  ASSERT_TRUE(run_curl_json_response_attempt("POST", raw.base_url() + "/j", std::nullopt, {}, std::nullopt, 5,
                                             false, false));
  const RawRequest json_post = raw.requests().back();
  EXPECT_EQ(json_post.header("content-length"), "0") << json_post.raw;
  EXPECT_EQ(json_post.header("content-type"), "application/json");
}

TEST(BaseUrls, NormalizeAndAnthropicVersionPath) {
  EXPECT_EQ(normalize_base_url("  https://x.example/v1/// "), "https://x.example/v1");
  EXPECT_EQ(normalize_base_url("///"), "");
  // The official host gains /v1 once and an existing /v1 is not doubled, while a proxy host keeps
  // its address as given.
  EXPECT_EQ(normalize_anthropic_base_url("https://api.anthropic.com//"), "https://api.anthropic.com/v1");
  EXPECT_EQ(normalize_anthropic_base_url("https://api.anthropic.com/v1/"), "https://api.anthropic.com/v1");
  EXPECT_EQ(normalize_anthropic_base_url("https://proxy.example"), "https://proxy.example");
  EXPECT_EQ(normalize_anthropic_base_url(""), "");
}

TEST(Base64, PaddedUnpaddedAndRejected) {
  EXPECT_EQ(decode_base64_bytes("aGVsbG8="), "hello");
  // The last three characters carry two bytes, so the missing "=" can be worked out.
  EXPECT_EQ(decode_base64_bytes("aGVsbG8"), "hello");
  EXPECT_EQ(decode_base64_bytes(" aGVs\r\nbG8= "), "hello");
  auto url_safe = decode_base64_bytes("a-_b");
  ASSERT_FALSE(url_safe);
  // 45 is the ASCII code of "-", and offsets count from zero. The URL-safe alphabet is refused,
  // not translated.
  EXPECT_EQ(url_safe.error().message(), "Invalid symbol 45, offset 1.");
  // Spaces and line breaks are skipped, but a tab is an invalid symbol.
  EXPECT_FALSE(decode_base64_bytes("aGVs\tbG8="));
}

}  // namespace
}  // namespace vantor::http_utils
