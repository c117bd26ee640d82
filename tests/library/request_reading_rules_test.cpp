// The reading rules that every knowledge library request shares, checked through both
// forms at once: the body text of the local listener (positions, syntax errors, the
// nesting limit) and the parsed payload of a channel (no positions, keys met in sorted
// order).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_ingest/batch_ingest.h"
#include "knowledge/ingest_requests.h"
#include "knowledge/zhihu_requests.h"
#include "library/requests.h"
#include "record_io/codec.h"

namespace vantor::knowledge {
namespace {

// What one form gives: the record equal to `expected`, or exactly this error.
struct RulesOutcome {
  std::optional<std::string> error;  // none: succeeds
  bool skipped = false;              // the form is not run for this case
};

RulesOutcome rules_ok() { return {}; }
RulesOutcome rules_error(std::string text) { return {std::move(text), false}; }
RulesOutcome rules_not_run() { return {std::nullopt, true}; }

template <class R>
struct RulesCase {
  std::string name;
  std::string text;
  RulesOutcome text_form;
  RulesOutcome value_form;
  std::function<void(R&)> expected = [](R&) {};  // applied to the default record
};

template <class R>
void rules_check(const RulesCase<R>& c, const RulesOutcome& want, const Result<R>& got, std::string_view form) {
  SCOPED_TRACE(fmt::format("{} ({} form)", c.name, form));
  if (want.error) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), *want.error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error();
  R expected{};
  c.expected(expected);
  EXPECT_TRUE(*got == expected);
}

template <class R>
void rules_run(const std::vector<RulesCase<R>>& cases) {
  for (const RulesCase<R>& c : cases) {
    if (!c.text_form.skipped) rules_check(c, c.text_form, record_io::from_text<R>(c.text), "text");
    if (!c.value_form.skipped) {
      // A channel payload arrives already parsed, by a parser of its own.
      Json payload = Json::parse(c.text);
      rules_check(c, c.value_form, record_io::from_value<R>(std::move(payload)), "value");
    }
  }
}

std::string rules_nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RequestReadingRules, EntryRequestCasesThroughBothForms) {
  using R = KnowledgeEntryIngestRequest;
  // The request is level 1 and "content" level 2, so "metadata" may open 125 more
  // levels (127 in all); the 126th is the 128th level and fails.
  const std::string deepest_allowed = rules_nested(125);
  const std::string one_too_deep = rules_nested(126);
  const std::string prefix = R"({"content":{"metadata":)";
  const std::string too_deep_error =
      fmt::format("recursion limit exceeded at line 1 column {}", prefix.size() + 126);

  std::vector<RulesCase<R>> cases{
      {"empty object", "{}", rules_ok(), rules_ok()},
      {"empty array", " [ ] ", rules_ok(), rules_ok()},
      {"nested records given empty", R"({"source":[],"content":{},"assets":[],"options":{}})", rules_ok(), rules_ok()},
      {"options null", R"({"options":null})",
       rules_error("invalid type: null, expected struct KnowledgeIngestOptionsInput at line 1 column 15"),
       rules_error("invalid type: null, expected struct KnowledgeIngestOptionsInput")},
      {"options with allowUpdate only", R"({"options":{"allowUpdate":false}})", rules_ok(), rules_ok(),
       [](R& r) { r.options.allow_update = false; }},
      {"options with summarize only keeps allowUpdate", R"({"options":{"summarize":true}})", rules_ok(), rules_ok(),
       [](R& r) { r.options.summarize = true; }},
      {"allowUpdate null", R"({"options":{"allowUpdate":null}})",
       rules_error("invalid type: null, expected a boolean at line 1 column 30"),
       rules_error("invalid type: null, expected a boolean")},
      {"allowUpdate as a string", R"({"options":{"allowUpdate":"true"}})",
       rules_error("invalid type: string \"true\", expected a boolean at line 1 column 32"),
       rules_error("invalid type: string \"true\", expected a boolean")},
      {"dedupeKey null", R"({"options":{"dedupeKey":null}})", rules_ok(), rules_ok()},
      {"kind null", R"({"kind":null})", rules_error("invalid type: null, expected a string at line 1 column 12"),
       rules_error("invalid type: null, expected a string")},
      {"kind a number", R"({"kind":5})", rules_error("invalid type: integer `5`, expected a string at line 1 column 9"),
       rules_error("invalid type: integer `5`, expected a string")},
      {"spaceId null and empty", R"({"spaceId":null,"kind":""})", rules_ok(), rules_ok()},
      {"spaceId empty text", R"({"spaceId":""})", rules_ok(), rules_ok(), [](R& r) { r.space_id = ""; }},
      {"keys in another spelling are unknown", R"({"space_id":"a","SpaceId":"b","kind":"x"})", rules_ok(), rules_ok(),
       [](R& r) { r.kind = "x"; }},
      {"escaped key matches", R"({"\u006bind":"x"})", rules_ok(), rules_ok(), [](R& r) { r.kind = "x"; }},
      {"capturedAt a number", R"({"source":{"capturedAt":17}})",
       rules_error("invalid type: integer `17`, expected a string at line 1 column 26"),
       rules_error("invalid type: integer `17`, expected a string")},
      {"imageUrls one string", R"({"assets":{"imageUrls":"u"}})",
       rules_error("invalid type: string \"u\", expected a sequence at line 1 column 26"),
       rules_error("invalid type: string \"u\", expected a sequence")},
      {"imageUrls keeps duplicates", R"({"assets":{"imageUrls":["u","u"]}})", rules_ok(), rules_ok(),
       [](R& r) { r.assets.image_urls = {"u", "u"}; }},
      {"source a string", R"({"source":"web"})",
       rules_error("invalid type: string \"web\", expected struct KnowledgeSourceInput at line 1 column 15"),
       rules_error("invalid type: string \"web\", expected struct KnowledgeSourceInput")},
      {"body a number", "12", rules_error("invalid type: integer `12`, expected struct KnowledgeEntryIngestRequest at line 1 column 2"),
       rules_error("invalid type: integer `12`, expected struct KnowledgeEntryIngestRequest")},
      {"array of space and kind", R"(["s","k"])", rules_ok(), rules_ok(), [](R& r) {
         r.space_id = "s";
         r.kind = "k";
       }},
      {"array of seven", R"([null,"k",{},{},{},{},null])", rules_error("trailing characters at line 1 column 23"),
       rules_error("invalid length 7, expected fewer elements in array")},
      {"array of seven with a bad value first", R"([null,5,{},{},{},{},null])",
       rules_error("invalid type: integer `5`, expected a string at line 1 column 7"),
       rules_error("invalid type: integer `5`, expected a string")},
      {"two wrong values: text meets kind first, the payload sorts content first",
       R"({"kind":1,"content":{"title":2}})", rules_error("invalid type: integer `1`, expected a string at line 1 column 9"),
       rules_error("invalid type: integer `2`, expected a string")},
      {"count as a fraction", R"({"content":{"stats":{"likes":12.0}}})",
       rules_error("invalid type: floating point `12.0`, expected i64 at line 1 column 33"),
       rules_error("invalid type: floating point `12.0`, expected i64")},
      {"count above the signed range", R"({"content":{"stats":{"likes":9223372036854775808}}})",
       rules_error("invalid value: integer `9223372036854775808`, expected i64 at line 1 column 48"),
       rules_error("invalid value: integer `9223372036854775808`, expected i64")},
      {"negative count", R"({"content":{"stats":[-1]}})", rules_ok(), rules_ok(),
       [](R& r) { r.content.stats = KnowledgeEntryStatsInput{-1, std::nullopt}; }},
      // Text form only: what a parsed payload can never hold.
      {"kind given twice", R"({"kind":"a","kind":"a"})", rules_error("duplicate field `kind` at line 1 column 18"),
       rules_not_run()},
      {"spaceId given twice, the first null", "{\"spaceId\":null,\n \"spaceId\":\"a\"}",
       rules_error("duplicate field `spaceId` at line 2 column 10"), rules_not_run()},
      {"unknown key given twice", R"({"x":1,"x":2,"kind":"k"})", rules_ok(), rules_not_run(),
       [](R& r) { r.kind = "k"; }},
      {"second value after the record", R"({"kind":"a"} {})", rules_error("trailing characters at line 1 column 14"),
       rules_not_run()},
      {"whitespace after the record", "{\"kind\":\"a\"}\r\n\t ", rules_ok(), rules_not_run(),
       [](R& r) { r.kind = "a"; }},
      {"trailing comma in an object", R"({"kind":"a",})", rules_error("trailing comma at line 1 column 13"),
       rules_not_run()},
      {"trailing comma in a list", R"({"assets":{"imageUrls":["u",]}})", rules_error("trailing comma at line 1 column 29"),
       rules_not_run()},
      {"trailing comma after the last position", R"([null,"k",{},{},{},{},])",
       rules_error("trailing comma at line 1 column 23"), rules_not_run()},
      {"only an opening brace", "{", rules_error("EOF while parsing an object at line 1 column 1"), rules_not_run()},
      {"body cut after a value", R"({"kind":"a")", rules_error("EOF while parsing an object at line 1 column 11"),
       rules_not_run()},
      {"empty body", "", rules_error("EOF while parsing a value at line 1 column 0"), rules_not_run()},
      {"broken value under an unknown key", R"({"x":[1,}, "kind":"a"})",
       rules_error("expected value at line 1 column 9"), rules_not_run()},
      {"unknown value 200 deep is skipped", R"({"x":)" + rules_nested(200) + R"(,"kind":"k"})", rules_ok(),
       rules_ok(), [](R& r) { r.kind = "k"; }},
      {"metadata 127 levels deep", prefix + deepest_allowed + "}}", rules_ok(), rules_ok(),
       [&](R& r) { r.content.metadata = Json::parse(deepest_allowed); }},
      {"metadata 128 levels deep", prefix + one_too_deep + "}}", rules_error(too_deep_error),
       rules_ok(), [&](R& r) { r.content.metadata = Json::parse(one_too_deep); }},
      {"metadata 200 deep", prefix + rules_nested(200) + "}}", rules_error(too_deep_error), rules_not_run()},
  };
  rules_run(cases);
}

// A skipped value is walked without recursion, so no depth of it can exhaust the stack
// of the thread that reads a body.
TEST(RequestReadingRules, SkippingAMillionLevelsNeitherRecursesNorCounts) {
  constexpr std::size_t kDepth = 1'000'000;
  const std::string closed = R"({"x":)" + rules_nested(kDepth) + R"(,"kind":"k"})";
  auto skipped = entry_ingest_request_from_text(closed);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->kind, "k");

  // 16 MiB of opening brackets: under an unknown key the skip runs to the end of the
  // text; as a whole body the first bracket that must be a text stops the read.
  const std::string open(16u << 20, '[');
  auto unterminated = entry_ingest_request_from_text(R"({"x":)" + open);
  ASSERT_FALSE(unterminated);
  EXPECT_EQ(unterminated.error().message(), fmt::format("EOF while parsing a list at line 1 column {}", open.size() + 5));
  auto batch = document_ingest::batch_ingest_request_from_text(open);
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "invalid type: sequence, expected a string at line 1 column 4");
}

TEST(RequestReadingRules, RecordsWithoutDefaultsRefuseShortArrays) {
  using library::KnowledgeItemDetailRequest;
  using library::KnowledgeListPageRequest;
  using library::KnowledgeRebuildCatalogRequest;
  rules_run(std::vector<RulesCase<KnowledgeListPageRequest>>{
      {"empty object", "{}", rules_ok(), rules_ok()},
      {"six nulls", "[null,null,null,null,null,null]", rules_ok(), rules_ok()},
      {"empty array", "[]",
       rules_error("invalid length 0, expected struct KnowledgeListPageRequest with 6 elements at line 1 column 2"),
       rules_error("invalid length 0, expected struct KnowledgeListPageRequest with 6 elements")},
      {"five values", R"(["c",1,"k","q","s"])",
       rules_error("invalid length 5, expected struct KnowledgeListPageRequest with 6 elements at line 1 column 19"),
       rules_error("invalid length 5, expected struct KnowledgeListPageRequest with 6 elements")},
      {"limit 20", R"({"limit":20})", rules_ok(), rules_ok(),
       [](KnowledgeListPageRequest& r) { r.limit = library::Count{20}; }},
      {"limit -1", R"({"limit":-1})", rules_error("invalid value: integer `-1`, expected usize at line 1 column 11"),
       rules_error("invalid value: integer `-1`, expected usize")},
      {"limit 2.5", R"({"limit":2.5})", rules_error("invalid type: floating point `2.5`, expected usize at line 1 column 12"),
       rules_error("invalid type: floating point `2.5`, expected usize")},
      {"limit digits in a string", R"({"limit":"20"})",
       rules_error("invalid type: string \"20\", expected usize at line 1 column 13"),
       rules_error("invalid type: string \"20\", expected usize")},
      {"readyForWanderOnly as a string", R"({"readyForWanderOnly":"true"})",
       rules_error("invalid type: string \"true\", expected a boolean at line 1 column 28"),
       rules_error("invalid type: string \"true\", expected a boolean")},
      {"null body", "null", rules_error("invalid type: null, expected struct KnowledgeListPageRequest at line 1 column 4"),
       rules_error("invalid type: null, expected struct KnowledgeListPageRequest")},
  });
  rules_run(std::vector<RulesCase<KnowledgeItemDetailRequest>>{
      {"itemId only", R"({"itemId":"a"})", rules_error("missing field `kind` at line 1 column 14"),
       rules_error("missing field `kind`")},
      {"neither key", R"({"item_id":"a"})", rules_error("missing field `itemId` at line 1 column 15"),
       rules_error("missing field `itemId`")},
      {"two strings", R"(["a","k"])", rules_ok(), rules_ok(), [](KnowledgeItemDetailRequest& r) {
         r.item_id = "a";
         r.kind = "k";
       }},
      {"three strings", R"(["a","k","x"])", rules_error("trailing characters at line 1 column 10"),
       rules_error("invalid length 3, expected fewer elements in array")},
  });
  rules_run(std::vector<RulesCase<KnowledgeRebuildCatalogRequest>>{
      {"three nulls", "[null,null,null]", rules_ok(), rules_ok()},
      {"two values", R"(["full",null])",
       rules_error("invalid length 2, expected struct KnowledgeRebuildCatalogRequest with 3 elements at line 1 column 13"),
       rules_error("invalid length 2, expected struct KnowledgeRebuildCatalogRequest with 3 elements")},
      {"snake case source id", R"({"source_id":"s"})", rules_ok(), rules_ok()},
  });
}

TEST(RequestReadingRules, ZhihuRecordsFollowTheSameRules) {
  rules_run(std::vector<RulesCase<ZhihuAnswerIngestRequest>>{
      {"stats null", R"({"answer":{"stats":null}})",
       rules_error("invalid type: null, expected struct ZhihuAnswerStatsInput at line 1 column 23"),
       rules_error("invalid type: null, expected struct ZhihuAnswerStatsInput")},
      {"stats as two numbers", R"({"answer":{"stats":[3,4]}})", rules_ok(), rules_ok(),
       [](ZhihuAnswerIngestRequest& r) {
         r.answer.stats.upvotes = 3;
         r.answer.stats.comments = 4;
       }},
      {"minus zero", R"({"answer":{"stats":{"likes":-0}}})",
       rules_error("invalid type: floating point `-0.0`, expected i64 at line 1 column 30"),
       rules_not_run()},  // a parsed payload keeps no minus zero to test with
      {"likes twice", R"({"answer":{"stats":{"likes":1,"likes":1}}})",
       rules_error("duplicate field `likes` at line 1 column 37"), rules_not_run()},
  });
}

}  // namespace
}  // namespace vantor::knowledge
