/*
 * Checks three steps of the listener's HTTP handling: picking the caller's token from the headers,
 * writing an answer, and finding the message text in a relay body. Answers go to an in-memory
 * connection, so whole byte strings are compared and a change in header order fails the test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "listener/listener_http.h"

namespace vantor::listener {
namespace {

class CapturedConnection final : public ListenerConnection {
 public:
  // Appends, so an answer sent in several writes still compares as one string.
  Result<void> write_all(std::string_view bytes) override {
    written.append(bytes);
    return {};
  }
  std::string written;
};

TEST(ListenerHttpHead, CallerTokenComesFromAuthorizationFirst) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::string token;
  };
  // The "Bearer " prefix is matched with its case, so "bearer secret" comes back whole. The
  // fallback header loses the same prefix and its outer spaces.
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
  // Without an allowed origin, neither Access-Control-Allow-Origin nor Vary is written. The length
  // of 11 is the byte count of {"ok":true}.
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
  // Once an origin is echoed the answer depends on the caller, so Vary: Origin must go with it to
  // keep caches from reusing it for another origin.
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
  // A body that is not JSON is itself the message. In an object an empty "text" falls through to
  // "content". Valid JSON of another shape, such as 42 or [1], gives no text instead of its
  // literal spelling.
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
