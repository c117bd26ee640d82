/*
 * Pins the exact output of the redaction with tables of inputs and expected texts. The text cases
 * go through `expect_redacted`, which holds the copying and the in-place form to the same result,
 * and each table targets one risk: unusual spelling, quotes, home folders or length. The JSON
 * tests work on whole values, where a key can condemn its value outright and other strings pass
 * through the text patterns. The upload form also turns raw bodies into text, which the local form
 * does not.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/redaction.h"
#include "support/temp_home.h"

namespace vantor::logging {
namespace {

using redaction::redact_json_for_upload;
using redaction::redact_json_local;
using redaction::redact_text_local;

// Both forms of the text redaction give `expected`: the copy, and the text changed in
// place (which leaves a text that needs nothing as it is).
void expect_redacted(std::string_view input, std::size_t limit, std::string_view expected) {
  // The first 80 bytes of the input are enough to tell the cases apart without printing thousands
  // of filler characters.
  EXPECT_EQ(redact_text_local(input, limit), expected) << input.substr(0, 80);
  std::string in_place(input);
  redaction::redact_text_local_in_place(in_place, limit);
  EXPECT_EQ(in_place, expected) << input.substr(0, 80);
}

TEST(RedactText, RemovesTokensSecretsAndHomePaths) {
  struct Case {
    std::string_view input, expected;
  };
  for (auto [input, expected] : {
           // The cases also fix where a secret ends: a bearer token stops before the closing
           // quote, and an assigned value at a comma, semicolon or space, so "API-KEY : abc def"
           // keeps " def". Names match in any case, but folder names do not: "/users/alice" stays
           // as it is. A Windows path loses its drive too, and white space around the text is
           // trimmed.
           Case{"Authorization: Bearer abc.DEF-123_x=", "Authorization: Bearer [REDACTED]"},
           Case{"AUTHORIZATION:bearer\ttok/en+", "AUTHORIZATION:bearer\t[REDACTED]"},
           Case{"curl -H 'bearer sk-live-1'", "curl -H 'bearer [REDACTED]'"},
           Case{"api_key=sk-123, and more", "[REDACTED_SECRET], and more"},
           Case{"API-KEY : abc def", "[REDACTED_SECRET] def"},
           Case{"accessToken: t0k", "[REDACTED_SECRET]"},
           Case{"Cookie: a=1; b=2", "[REDACTED_SECRET]; b=2"},
           Case{"set-cookie: sid=abc", "[REDACTED_SECRET]"},
           Case{"open /Users/alice/Documents/x.md", "open ~/<redacted-path>/Documents/x.md"},
           Case{"open /users/alice/Documents", "open /users/alice/Documents"},
           Case{"C:\\Users\\bob\\file", "~/<redacted-path>\\file"},
           Case{"/home/carol/.vantor/logs", "~/<redacted-path>/.vantor/logs"},
           Case{"  \n plain text \n", "plain text"},
       }) {
    expect_redacted(input, 4096, expected);
  }
}

// Texts that look harmless at a glance and still hold a secret: each pattern must fire
// however the name is cased, wherever in a long text it stands, and when it is written
// with a character that the case-insensitive patterns fold onto an ASCII letter.
TEST(RedactText, CatchesSecretsInEveryCaseAndPlace) {
  const std::string filler(5000, 'x');
  // Holds strings, not views, because the inputs joined with `filler` are temporaries that a view
  // would outlive.
  struct Case {
    std::string input, expected;
  };
  for (const auto& [input, expected] : {
           // The two inputs with escaped bytes hold the Kelvin sign, which folds to k, and the
           // long s, which folds to s. The first literal is split after the escape because the
           // following "e" would be read as another hex digit. The last input has many
           // `name=value` pairs, one of them empty, and none is a secret, so it has to come back
           // unchanged.
           Case{"BeArEr abc", "BeArEr [REDACTED]"},
           Case{"CoOkIe=a1", "[REDACTED_SECRET]"},
           Case{"ApI_KeY:abc", "[REDACTED_SECRET]"},
           Case{"Refresh-Token = r", "[REDACTED_SECRET]"},
           Case{"api_\xE2\x84\xAA" "ey=sk-1 rest", "[REDACTED_SECRET] rest"},
           Case{"acce\xC5\xBF" "s_token=t rest", "[REDACTED_SECRET] rest"},
           Case{filler + " bearer zzz", filler + " bearer [REDACTED]"},
           Case{filler + " set-cookie: sid=1", filler + " [REDACTED_SECRET]"},
           Case{filler + " /Users/dana/x", filler + " ~/<redacted-path>/x"},
           Case{"event=runtime:text-delta session=s task= stream=response content_chars=100",
                "event=runtime:text-delta session=s task= stream=response content_chars=100"},
       }) {
    // The limit of 1048576 characters is far above the 5000 of filler, so no secret can vanish by
    // being cut off.
    expect_redacted(input, 1 << 20, expected);
  }
}

// Where quotes belong to an assignment only its value goes: a JSON member keeps its name
// and its quotes, also inside JSON text quoted in a log line, so that the line stays JSON.
TEST(RedactText, QuotedSecretsLoseTheirValueOnly) {
  struct Case {
    std::string_view input, expected;
  };
  for (auto [input, expected] : {
           // A quote escaped inside the value does not end it, while in nested JSON the escaped
           // quote is the closing one. A bare 12 becomes a quoted marker, so the member stays
           // valid JSON. An object as value is left alone, and of an array the first element is
           // replaced: [7,8] keeps its 8. Empty quotes stay empty, and a value whose quote never
           // closes is removed to the end.
           Case{R"({"access_token":"abc","apiKey": 'k'})", R"({"access_token":"[REDACTED_SECRET]","apiKey": '[REDACTED_SECRET]'})"},
           Case{R"(refresh_token="r 1" rest)", R"(refresh_token="[REDACTED_SECRET]" rest)"},
           Case{R"({"api_key":"a\"b","n":1})", R"({"api_key":"[REDACTED_SECRET]","n":1})"},
           Case{R"({"m":"{\"api_key\":\"x\"}"})", R"({"m":"{\"api_key\":\"[REDACTED_SECRET]\"}"})"},
           Case{R"({"m":"sent cookie=\"sid=1\" now"})", R"({"m":"sent cookie=\"[REDACTED_SECRET]\" now"})"},
           Case{R"({"m":"api_key=abc\" x"})", R"({"m":"[REDACTED_SECRET]\" x"})"},
           Case{R"({"api_key":12}})", R"({"api_key":"[REDACTED_SECRET]"}})"},
           Case{R"({"apiKey":{"id":"v"}})", R"({"apiKey":{"id":"v"}})"},
           Case{R"({"api_key":[7,8]})", R"({"api_key":["[REDACTED_SECRET]",8]})"},
           Case{R"({"m":"cookie=\"\""})", R"({"m":"cookie=\"\""})"},
           Case{R"(api_key="abc)", R"(api_key="[REDACTED_SECRET])"},
       }) {
    expect_redacted(input, 4096, expected);
  }
  // Log lines as the log file holds them stay JSON.
  for (const Json& fields : {Json{{"api_key", "[REDACTED]"}, {"apiKey", "k"}, {"cookie_jar", 2}},
                             Json{{"hasApiKey", true}, {"accessToken", nullptr}, {"refresh_token", {1, 2}}},
                             Json{{"note", R"(Set-Cookie: a="b"; api_key='c' {"access_token":"d"})"}}}) {
    // Dumping escapes the quotes inside the note, so the patterns meet them in the form a log line
    // has.
    const std::string line = Json{{"message", "m"}, {"fields", fields}}.dump();
    const std::string redacted = redaction::redact_text_local(line, 4096);
    // `accept` checks the syntax without throwing, so a broken line shows up as a failed check
    // with both texts.
    EXPECT_TRUE(Json::accept(redacted)) << line << "\n" << redacted;
  }
}

TEST(RedactText, RemovesTheRunningUsersHomeWhereverItLies) {
  testing::TempHome home;
  // The second path continues the home folder's name with an "x", which makes it a different
  // folder. It must stay, so a match has to end at a path boundary.
  std::string text = "read " + home.home().string() + "/notes.md and " + home.home().string() +
                     "x/other";
  expect_redacted(text, 4096, "read ~/<redacted-path>/notes.md and " + home.home().string() + "x/other");
}

TEST(RedactText, CutsByCharactersNotBytes) {
  std::string long_text(5000, 'a');
  // Of 5000 characters 4096 stay and the dots come on top of the limit; the next case has exactly
  // 4096 and gets no dots.
  expect_redacted(long_text, 4096, std::string(4096, 'a') + "...");
  expect_redacted(std::string(4096, 'a'), 4096, std::string(4096, 'a'));
  // Seven characters of three bytes each: the cut keeps three characters, which are nine bytes.
  // Counting bytes would leave one character.
  expect_redacted("日本語テキスト", 3, "日本語...");
  expect_redacted("日本語", 3, "日本語");
  // The wide spaces are trimmed before counting; with them the text would have five characters and
  // be cut.
  expect_redacted("\u3000日本語\u3000", 3, "日本語");
}

TEST(RedactJson, SecretKeysLoseAnyValueAndOtherStringsPassThePatterns) {
  // " Cookie " shows that keys are compared trimmed and without regard to case, and
  // `Authorization` that a number is replaced as well. `apiKey` is not such a key: its different
  // marker shows that the value went through the text patterns. A key named `token` condemns
  // nothing.
  Json value = {{" Cookie ", {{"nested", 1}}},
                {"Authorization", 42},
                {"apiKey", "api_key=xyz"},
                {"token", "kept"},
                {"list", {"a", "bearer t", " c "}}};
  Json redacted = redact_json_local(value, 4096);
  EXPECT_EQ(redacted[" Cookie "], "[REDACTED]");
  EXPECT_EQ(redacted["Authorization"], "[REDACTED]");
  EXPECT_EQ(redacted["apiKey"], "[REDACTED_SECRET]");
  EXPECT_EQ(redacted["token"], "kept");
  EXPECT_EQ(redacted["list"], (Json{"a", "bearer [REDACTED]", "c"}));
}

TEST(RedactJson, UploadTurnsRawBodiesIntoRedactedTextAtEveryDepth) {
  Json value = {{"rawBody", {{"n", 1}}},
                {"raw_body", {{"n", 1}}},
                {"inner", {{"responseRawBody", "Bearer abc"}, {"RAW", true}}}};
  Json local = redact_json_local(value, 4096);
  // The local form keeps the body as an object, so the conversion belongs to the upload form.
  EXPECT_EQ(local["rawBody"], (Json{{"n", 1}}));
  Json upload = redact_json_for_upload(value, 4096);
  // The body is written as compact JSON text. `raw_body` with its underscore is not taken for a
  // raw body and keeps its structure.
  EXPECT_EQ(upload["rawBody"], R"({"n":1})");
  EXPECT_EQ(upload["raw_body"], (Json{{"n", 1}}));
  // A string body is dumped like any other value, so it gains quotes of its own before the token
  // inside is redacted.
  EXPECT_EQ(upload["inner"]["responseRawBody"], "\"Bearer [REDACTED]\"");
  // The key matches in capitals too, and a boolean becomes the text "true".
  EXPECT_EQ(upload["inner"]["RAW"], "true");
}

}  // namespace
}  // namespace vantor::logging
