/*
 * Pins down the JSON layer: exact parse errors, number kinds, the nesting limit, duplicate keys,
 * dumping, and undoing an object change. Parsing returns a result that holds either a value or an
 * error with its position, so the tests check for success before they read the value. The
 * round-trip test joins the two directions by parsing what the dumper wrote.
 */
#include "base/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor {
namespace {

// Messages are compared whole, so wording and position are both fixed. The column is that of the
// character that broke the parse: in "[1,]" it is the bracket at 4, not the comma at 3. Input that
// ends too early reports the last column read, which is 0 for empty text. A bad number or escape
// points into the token, as with 1e999 at its last digit, column 5.
TEST(JsonParse, ErrorsCarryWordingLineAndColumn) {
  struct Case {
    std::string_view input, error;
  };
  for (auto [input, error] : {
           Case{"", "EOF while parsing a value at line 1 column 0"},
           Case{"x", "expected value at line 1 column 1"},
           Case{"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
           Case{"[1,]", "trailing comma at line 1 column 4"},
           Case{"{\"a\":1,}", "trailing comma at line 1 column 8"},
           Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
           Case{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
           Case{"{1:2}", "key must be a string at line 1 column 2"},
           Case{"[1", "EOF while parsing a list at line 1 column 2"},
           Case{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
           Case{"\"abc", "EOF while parsing a string at line 1 column 4"},
           Case{"tru", "EOF while parsing a value at line 1 column 3"},
           Case{"trux", "expected ident at line 1 column 4"},
           Case{"1 2", "trailing characters at line 1 column 3"},
           Case{"01", "invalid number at line 1 column 2"},
           Case{"1.x", "invalid number at line 1 column 3"},
           Case{"1e999", "number out of range at line 1 column 5"},
           Case{"\"\\q\"", "invalid escape at line 1 column 3"},
           Case{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
           Case{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
           Case{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
       }) {
    auto parsed = parse_json(input);
    ASSERT_FALSE(parsed.has_value()) << input;
    EXPECT_EQ(parsed.error().message(), error) << input;
  }
}

// Integers keep full 64-bit precision at both ends of the range. One past the unsigned maximum no
// longer fits and becomes a float. So does -0, because an integer zero would lose the sign. The
// escaped surrogate pair joins into one four-byte UTF-8 character.
TEST(JsonParse, ValuesKeepTheirNumberKinds) {
  auto parsed = parse_json(
      R"({"big": 18446744073709551615, "neg": -9223372036854775808, "f": 1.5,)"
      R"( "huge": 1e300, "negzero": -0, "over": 18446744073709551616, "s": "\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& value = *parsed;
  EXPECT_TRUE(value["big"].is_number_unsigned());
  EXPECT_EQ(value["big"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE(value["neg"].is_number_integer());
  EXPECT_EQ(value["neg"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(value["f"].is_number_float());
  EXPECT_TRUE(value["negzero"].is_number_float());
  EXPECT_TRUE(std::signbit(value["negzero"].get<double>()));
  EXPECT_TRUE(value["over"].is_number_float());
  EXPECT_EQ(value["s"].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
}

// 127 open arrays are accepted and the 128th is refused at its own bracket, hence column 128.
TEST(JsonParse, NestingLimitStopsDeepInput) {
  std::string ok(127, '['), deep(128, '[');
  ok += std::string(127, ']');
  deep += std::string(128, ']');
  EXPECT_TRUE(parse_json(ok));
  auto parsed = parse_json(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "recursion limit exceeded at line 1 column 128");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')));
}

TEST(JsonParse, DuplicateKeysLastWinsUnlessStrict) {
  auto relaxed = parse_json(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(relaxed);
  EXPECT_EQ((*relaxed)["a"], 2);
  auto strict = parse_json(R"({"a": 1, "a": 2})", {.reject_duplicate_keys = true});
  ASSERT_FALSE(strict);
  // Column 12 is the closing quote of the second "a": the duplicate is refused as soon as the key
  // is read, before its value.
  EXPECT_EQ(strict.error().message(), "duplicate field `a` at line 1 column 12");
}

// Values that JSON cannot hold are replaced instead of failing the dump: the stray byte becomes
// U+FFFD and NaN becomes null. 1.0 keeps its fraction, so it reads back as a float. Json writes
// its keys sorted, while OrderedJson keeps the order in which they were set.
TEST(JsonDump, NeverThrowsAndKeepsShape) {
  Json value = {{"b", std::string("ok\xff")}, {"a", 1.0}, {"n", std::nan("")}, {"i", -3}};
  EXPECT_EQ(dump_compact(value), "{\"a\":1.0,\"b\":\"ok\xef\xbf\xbd\",\"i\":-3,\"n\":null}");
  EXPECT_EQ(dump_pretty(Json{{"k", Json::array({1})}}), "{\n  \"k\": [\n    1\n  ]\n}");
  OrderedJson ordered;
  ordered["z"] = 1;
  ordered["a"] = 2;
  EXPECT_EQ(dump_compact(ordered), R"({"z":1,"a":2})");
}

TEST(JsonParse, RoundTripsWhatItDumps) {
  // The text holds a quote, a backslash, a newline and a control character, which must be written
  // as escapes because the parser refuses raw control characters in strings.
  Json value = {{"text", "line\n\"quoted\" \\ \x01"}, {"list", {1, -2, 3.25, nullptr, true}}};
  auto parsed = parse_json(dump_pretty(value));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, value);
}

// Each key is undone on its own, and only while it still stands as the change left it. With a
// going from 1 to 2, a current 2 returns to 1, but a current 3 stays. A key the change added is
// removed if untouched, and one it removed comes back unless it was set again. A null before
// counts as an object without keys. Values that are not objects are compared and restored whole.
TEST(JsonTakeBack, UndoesOnlyWhatTheChangeDidAndNothingWrittenSince) {
  struct Case {
    const char* what;
    Json before, after, current, expected;
  };
  const Json before{{"a", 1}, {"gone", "x"}, {"kept", true}};
  const Json after{{"a", 2}, {"added", "y"}, {"kept", true}};
  for (const Case& c : {
           Case{"nothing since", before, after, after, before},
           Case{"each of its keys changed again since", before, after,
                Json{{"a", 3}, {"added", "z"}, {"kept", true}, {"gone", "w"}},
                Json{{"a", 3}, {"added", "z"}, {"kept", true}, {"gone", "w"}}},
           Case{"another key written since", before, after, Json{{"a", 2}, {"added", "y"}, {"kept", true}, {"new", 1}},
                Json{{"a", 1}, {"gone", "x"}, {"kept", true}, {"new", 1}}},
           Case{"a change onto nothing", Json(), Json{{"a", 1}}, Json{{"a", 1}, {"b", 2}}, Json{{"b", 2}}},
           Case{"not objects, unchanged since", Json::array(), Json("x"), Json("x"), Json::array()},
           Case{"not objects, changed since", Json::array(), Json("x"), Json("y"), Json("y")},
       }) {
    // The function edits its first argument in place, so it works on a copy of the constant case.
    Json current = c.current;
    take_back_object_change(current, c.before, c.after);
    EXPECT_EQ(current, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vantor
