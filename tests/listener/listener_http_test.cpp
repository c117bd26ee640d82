#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "listener/listener_http.h"

namespace vantor::listener {
namespace {

class CapturedConnection final : public ListenerConnection {
 public:
  Result<void> write_all(std::string_view bytes) override {
    written.append(bytes);
    return {};
  }
  std::string written;
};

TEST(ListenerHttpHead, ReadsMethodPathAndHeaders) {
  auto meta = parse_http_request_meta(
      "POST /hooks/channel/relay?x=1 HTTP/1.1\r\nContent-Type: application/json\r\nX-Auth-Token:  abc  \r\n"
      "Host: 127.0.0.1:31937\r\nno colon here\r\n\r\nAuthorization: one\r\nauthorization: two\r\n");
  EXPECT_EQ(meta.method, "POST");
  EXPECT_EQ(meta.path, "/hooks/channel/relay?x=1");
  EXPECT_EQ(meta.headers["content-type"], "application/json");
  EXPECT_EQ(meta.headers["x-auth-token"], "abc");
  EXPECT_EQ(meta.headers["host"], "127.0.0.1:31937");  // the value keeps its own colon
  EXPECT_EQ(meta.headers["authorization"], "two");     // read after a blank line; the later one wins
  EXPECT_EQ(meta.headers.count("no colon here"), 0u);

  auto empty = parse_http_request_meta("");
  EXPECT_EQ(empty.method, "GET");
  EXPECT_EQ(empty.path, "/");
}

TEST(ListenerHttpHead, CallerTokenComesFromAuthorizationFirst) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::string token;
  };
  const Case cases[] = {
      {{{"authorization", "Bearer secret"}, {"x-auth-token", "other"}}, "secret"},
      {{{"authorization", "bearer secret"}}, "bearer secret"},
      {{{"authorization", "Bearer "}}, ""},
      {{{"x-auth-token", "Bearer tok"}}, "tok"},
      {{{"x-auth-token", " plain "}}, "plain"},
      {{}, ""},
  };
  for (const auto& row : cases) EXPECT_EQ(extract_bearer_or_token(row.headers), row.token) << row.token;
}

TEST(ListenerHttpAnswer, JsonAnswerEchoesOnlyAnAllowedOriginAndNeverAWildcard) {
  CapturedConnection plain;
  ASSERT_TRUE(http_json_response(plain, 200, "OK", Json{{"ok", true}}));
  EXPECT_EQ(plain.written,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, Authorization, X-Auth-Token\r\n"
            "Access-Control-Max-Age: 600\r\n"
            "Content-Length: 11\r\n"
            "Connection: close\r\n"
            "\r\n"
            "{\"ok\":true}");

  CapturedConnection extension;
  extension.allowed_origin = "chrome-extension://abc";
  ASSERT_TRUE(http_empty_response(extension, "No Content"));
  EXPECT_EQ(extension.written,
            "HTTP/1.1 204 No Content\r\n"
            "Access-Control-Allow-Origin: chrome-extension://abc\r\n"
            "Vary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, Authorization, X-Auth-Token\r\n"
            "Access-Control-Max-Age: 600\r\n"
            "Content-Length: 0\r\n"
            "Connection: close\r\n"
            "\r\n");
  EXPECT_EQ(extension.written.find("Private-Network"), std::string::npos);
}

TEST(ListenerHttpBody, MessageTextOfARelayBody) {
  struct Case {
    const char* body;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"  plain words  ", "plain words"},
      {R"({"text": "  hi  "})", "hi"},
      {R"({"text": "", "content": "from content"})", "from content"},
      {R"("  a string  ")", "a string"},
      {R"({"other": 1})", std::nullopt},
      {"42", std::nullopt},
      {"[1]", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(extract_json_text(row.body), row.text) << row.body;
}

}  // namespace
}  // namespace vantor::listener
