/*
 * Pins the small helpers that read and shape payload values, and the JSON envelopes that carry
 * results and errors. They are tested as plain functions from input to output, with no executor or
 * channel. A recurring rule is that "no value" and "an empty value" are different answers, and the
 * envelopes keep that difference visible.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/envelopes.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor::tools::app_cli {
namespace {

TEST(AppCliPayloadHelpers, BooleansDecideOnlyOnKnownWordsAndIntegers) {
  // "maybe" decides nothing, so the search moves on to `b`, which is trimmed and matched without
  // regard to case.
  EXPECT_EQ(payload_bool(Json{{"a", "maybe"}, {"b", "  YES "}}, {"a", "b"}), true);
  // A fraction does end the search, with false, so `b` is not consulted.
  EXPECT_EQ(payload_bool(Json{{"a", 0.5}, {"b", true}}, {"a", "b"}), false);
  EXPECT_EQ(payload_bool(Json{{"a", nullptr}}, {"a", "b"}), std::nullopt);
  EXPECT_EQ(payload_bool(Json{{"a", Json::array()}, {"b", -2}}, {"a", "b"}), true);
  EXPECT_EQ(payload_bool(Json{{"a", "off"}}, {"a"}), false);
  EXPECT_EQ(payload_bool(Json("true"), {"a"}), std::nullopt);
}

TEST(AppCliPayloadHelpers, ShapesTextsAndLists) {
  EXPECT_EQ(comma_list_value(Json(" a, ,b ,")), Json({"a", "b"}));
  // A text with only blanks gives an empty list, while a value that is no list at all gives
  // nullopt.
  EXPECT_EQ(comma_list_value(Json(" , ,")), Json::array());
  EXPECT_EQ(comma_list_value(Json({1, 2})), Json({1, 2}));
  EXPECT_EQ(comma_list_value(Json(3)), std::nullopt);
  EXPECT_EQ(comma_list_value(std::nullopt), std::nullopt);

  std::vector<std::string> texts{"a", "b", "a", "c", "d"};
  // The limit counts distinct texts: the second "a" is skipped, "c" is the third kept, and "d" is
  // cut.
  dedupe_string_list(texts, 3);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));

  EXPECT_EQ(split_parent_and_name("one/two/file.md"), (std::pair<std::string, std::string>{"one/two", "file.md"}));
  EXPECT_EQ(split_parent_and_name("file.md"), (std::pair<std::string, std::string>{"", "file.md"}));
  EXPECT_EQ(split_parent_and_name("dir/"), (std::pair<std::string, std::string>{"dir", ""}));
  EXPECT_EQ(compact_whitespace(" a\tb\n\u00a0c  "), "a b c");
  // Keeps the first 16 hex digits of the digest.
  EXPECT_EQ(short_sha256_hex("abc"), "ba7816bf8f01cfea");

  EXPECT_EQ(merge_payload(Json{{"a", 1}, {"b", 1}}, Json{{"b", 2}}), (Json{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(merge_payload(Json{{"a", 1}}, Json("x")), (Json{{"a", 1}}));
  Json target = {{"k", "old"}};
  copy_optional_string(target, "k", "  ");
  copy_optional_string(target, "n", std::nullopt);
  EXPECT_EQ(target, (Json{{"k", "old"}}));
  // Blankness is judged on the trimmed text, but the value is stored with its spaces.
  copy_optional_string(target, "k", " new ");
  EXPECT_EQ(target["k"], " new ");
}

TEST(AppCliEnvelopes, ErrorEnvelopeIsIndentedInKeyOrder) {
  const std::string text = app_cli_error_json("memory.search", "ACTION_FAILED", "失败 \"x\"", false, Json{{"k", 1}});
  EXPECT_EQ(text,
            "{\n  \"action\": \"memory.search\",\n  \"error\": {\n    \"code\": \"ACTION_FAILED\",\n    \"details\": {\n"
            "      \"k\": 1\n    },\n    \"message\": \"失败 \\\"x\\\"\",\n    \"retryable\": false\n  },\n"
            "  \"ok\": false,\n  \"tool\": \"workflow\"\n}");
  // A blank action and null details drop their keys altogether.
  const std::string bare = app_cli_error_json("  ", "X", "m", true, Json(nullptr));
  EXPECT_EQ(bare.find("action"), std::string::npos);
  EXPECT_EQ(bare.find("details"), std::string::npos);
  EXPECT_TRUE(is_error_envelope(bare));
  // An error envelope needs both `ok` false and an `error` that is an object.
  EXPECT_FALSE(is_error_envelope(R"({"ok": true, "error": {}})"));
  EXPECT_FALSE(is_error_envelope(R"({"ok": false, "error": "text"})"));
  EXPECT_FALSE(is_error_envelope("plain sentence"));

  EXPECT_EQ(action_success_envelope("a", Json(1), std::nullopt).dump(), R"({"action":"a","data":1,"ok":true,"tool":"workflow"})");
  // JSON null is a given value and is written out, whereas nullopt above omits `compat`.
  EXPECT_EQ(action_success_envelope("a", Json(1), Json(nullptr)).dump(),
            R"({"action":"a","compat":null,"data":1,"ok":true,"tool":"workflow"})");
  EXPECT_EQ(compat_metadata(Json{{"__compat", "x"}}), std::nullopt);
  EXPECT_EQ(compat_metadata(Json{{"__compat", {{"legacyToolName", "Write"}}}}), (Json{{"legacyToolName", "Write"}}));
}

}  // namespace
}  // namespace vantor::tools::app_cli
