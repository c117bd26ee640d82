/*
 * Checks how a failed HTTP answer is reduced to a code, a message and a raw text, and how debug
 * output is shortened and stripped of secrets. The extracted details are plain values that feed
 * both the error message and the one-line debug log. Redaction is tested by shape: header text,
 * URL parameters, and data URLs in free text or inside a JSON tree.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_utils/error_details.h"

namespace vantor::http_utils {
namespace {

TEST(HttpErrorDetails, FindsCodeAndMessageInBodyErrorOrData) {
  // A numeric code becomes text. The raw text is the parsed JSON dumped again with sorted keys, so
  // "code" precedes "message" although the body had them the other way round.
  auto nested = http_error_details_from_text(400, R"({"error":{"message":"bad model","code":1234}})");
  EXPECT_EQ(nested.code, "1234");
  EXPECT_EQ(nested.message, "bad model");
  EXPECT_EQ(nested.raw, R"({"error":{"code":1234,"message":"bad model"}})");

  // Zero is a real code and not a missing one. The empty "msg" and the blank "message" are both
  // passed over, which leaves the status as the message.
  auto zero = http_error_details_from_text(500, R"({"code":0,"msg":"","message":"  "})");
  EXPECT_EQ(zero.code, "0");
  EXPECT_EQ(zero.message, "HTTP 500");

  // Without a code field, a textual status serves as the code, and "error" may itself be the
  // message.
  auto status_text = http_error_details_from_text(400, R"({"status":"error","error":"quota"})");
  EXPECT_EQ(status_text.code, "error");
  EXPECT_EQ(status_text.message, "quota");

  auto data = http_error_details_from_text(400, R"({"data":{"errorCode":"E1","reason":"why"}})");
  EXPECT_EQ(data.code, "E1");
  EXPECT_EQ(data.message, "why");
  // A "data" that is a string has no fields to search, so no code is found.
  EXPECT_FALSE(http_error_details_from_text(400, R"({"data":"E1"})").code);

  // 1.5 is not an integer, so the search moves on to "statusCode" and finds -7.
  EXPECT_EQ(http_error_details_from_text(400, R"({"code":1.5,"statusCode":-7})").code, "-7");

  auto empty = http_error_details_from_text(502, "  ");
  EXPECT_EQ(empty.message, "HTTP 502");
  EXPECT_EQ(empty.raw, "");
  EXPECT_FALSE(empty.code);
  // The status shows twice because the message had already fallen back to it. An empty raw text
  // adds no "Raw response" line.
  EXPECT_EQ(format_http_error_message("AI request", empty), "AI request failed: HTTP 502 HTTP 502");

  // A body that is not JSON becomes the message itself, trimmed at both ends.
  auto html = http_error_details_from_text(502, "\n<html>Bad gateway</html>\n");
  EXPECT_EQ(html.message, "<html>Bad gateway</html>");
  EXPECT_EQ(html.raw, "<html>Bad gateway</html>");
  EXPECT_EQ(format_http_error_message("AI request", nested),
            "AI request failed: HTTP 400 [code=1234] bad model\nRaw response: "
            R"({"error":{"code":1234,"message":"bad model"}})");
}

TEST(HttpErrorDebugText, TruncatesAndRedacts) {
  // One character over the limit of 240, so 240 are kept and the dots come on top, giving 243.
  std::string long_text(241, 'x');
  EXPECT_EQ(truncate_http_error(long_text), fmt::format("{}...", std::string(240, 'x')));
  EXPECT_EQ(truncate_http_error(std::string(240, 'y')), std::string(240, 'y'));
  // Characters, not bytes, are counted.
  std::string wide = "测";
  // One wide character plus 240 letters makes 241 characters, so the cut keeps the wide one and
  // 239 letters.
  wide.append(240, 'y');
  std::string cut = "测";
  cut.append(239, 'y').append("...");
  EXPECT_EQ(truncate_http_error(wide), cut);
  EXPECT_EQ(truncate_http_debug_payload("  "), "<empty>");

  std::string headers = "HTTP/1.1 200 OK\r\nauthorization: BEARER abc def\r\nX-Echo: tok-123\nAuthorization:Bearer  zz\n"
                        "x-key: sk-live_ABC-123";
  // The known token is trimmed before it is searched for, which is why it matches in X-Echo.
  // Bearer values are hidden up to the end of the line, so "abc def" goes as a whole, with the
  // scheme's spelling and spacing kept. The "sk-" key is caught by its shape, without being passed
  // in.
  std::string redacted = redact_http_debug_text(headers, std::string(" tok-123 "));
  EXPECT_EQ(redacted,
            "HTTP/1.1 200 OK\r\nauthorization: BEARER <REDACTED>\r\nX-Echo: <REDACTED>\nAuthorization:Bearer  "
            "<REDACTED>\nx-key: <REDACTED>");

  // The value ends at "#" as well as at "&", so the fragment survives.
  EXPECT_EQ(redact_url_key_param("https://g.example/v1?alt=sse&key=AIza123#frag"),
            "https://g.example/v1?alt=sse&key=<REDACTED>#frag");
  // Parameter names match in either case, and harmless ones such as appid stay readable.
  EXPECT_EQ(redact_url_key_param("https://w.example/cgi-bin/token?grant_type=client_credential&appid=wx1&secret=s1"
                                 "&access_token=t&API_KEY=k&page=2"),
            "https://w.example/cgi-bin/token?grant_type=client_credential&appid=wx1&secret=<REDACTED>"
            "&access_token=<REDACTED>&API_KEY=<REDACTED>&page=2");
  // A user name and password in the authority go; an "@" past the host is no user name's end.
  EXPECT_EQ(redact_url_key_param("http://creator:pw@127.0.0.1:8080/v1?key=k#f"), "http://127.0.0.1:8080/v1?key=<REDACTED>#f");
  EXPECT_EQ(redact_url_key_param("https://h.example?to=a@b"), "https://h.example?to=a@b");
  EXPECT_EQ(redact_url_key_param("https://h.example/v1/a@b"), "https://h.example/v1/a@b");
  // The fields are message, raw text, code and status. A missing code prints as "-".
  HttpErrorDetails details{"m", "r", std::nullopt, 403};
  EXPECT_EQ(http_error_debug_line("ai-http", "POST", "https://x?key=s3cret", details),
            "[ai-http] method=POST status=403 code=- url=https://x?key=<REDACTED> message=m raw=r");
}

TEST(HttpErrorDebugText, DataUrls) {
  // Four characters stand for three bytes, less one for each "=". Blanks are not counted, so " Q Q
  // = = " is 4 characters and 3 - 2 = 1 byte.
  EXPECT_EQ(approximate_base64_decoded_len("QUJD"), 3u);
  EXPECT_EQ(approximate_base64_decoded_len("QQ=="), 1u);
  EXPECT_EQ(approximate_base64_decoded_len(" Q Q = = "), 1u);
  EXPECT_EQ(approximate_base64_decoded_len(""), 0u);

  std::string short_url = "data:image/png;base64,";
  // In free text, 127 payload characters stay as they are and 128 are replaced, with 128 / 4 * 3 =
  // 96 bytes reported.
  short_url.append(127, 'A');
  std::string short_text = fmt::format("see {} end", short_url);
  EXPECT_EQ(redact_data_urls_in_text(short_text), short_text);
  std::string long_url = "data:image/png;base64,";
  long_url.append(128, 'A');
  EXPECT_EQ(redact_data_urls_in_text(fmt::format("a {}, b", long_url)),
            "a data:image/png;base64,<redacted encodedChars=128 approxBytes=96>, b");

  Json body{{"messages", {{{"content", {{{"type", "image_url"}, {"url", fmt::format(" {} ", short_url)}}}}}}},
            {"plain", "data:text/plain,base64"}, {"empty_mime", "data:;base64,QQ=="}};
  // Works in place. A JSON string that is a data URL as a whole is redacted at any length, so the
  // 127 characters that passed in free text are replaced here, with 95.25 bytes rounded down to
  // 95.
  redact_debug_json_value(body);
  EXPECT_EQ(body["messages"][0]["content"][0]["url"],
            "data:image/png;base64,<redacted encodedChars=127 approxBytes=95>");
  EXPECT_EQ(body["plain"], "data:text/plain,base64");
  EXPECT_EQ(body["empty_mime"], "data:;base64,<redacted encodedChars=4 approxBytes=1>");
}

}  // namespace
}  // namespace vantor::http_utils
