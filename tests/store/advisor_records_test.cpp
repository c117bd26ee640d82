#include "store/advisor_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "record_io/codec.h"
#include "store/record_test_support.h"
#include "store/space_records.h"

namespace vantor {
namespace {

using store_test::read_error;
using store_test::round_trip;

store::AdvisorRecord bare_advisor() {
  store::AdvisorRecord advisor;
  advisor.id = "advisor-1";
  advisor.name = "导师";
  advisor.avatar = "a.png";
  advisor.personality = "p";
  advisor.system_prompt = "sp";
  advisor.created_at = "1";
  advisor.updated_at = "2";
  return advisor;
}

TEST(SpaceRecords, RoundTripAndSortedValueForm) {
  store::SpaceRecord space{"default", "默认空间", "1", "2"};
  EXPECT_EQ(round_trip(space), space);
  EXPECT_EQ(dump_compact(record_io::to_value(space)),
            R"({"createdAt":"1","id":"default","name":"默认空间","updatedAt":"2"})");
  EXPECT_EQ(dump_compact(record_io::to_ordered(space)),
            R"({"id":"default","name":"默认空间","createdAt":"1","updatedAt":"2"})");
  struct Case {
    std::string_view input, error;
  };
  for (auto [input, error] : {
           Case{R"({"id":"s1","name":"A","createdAt":"1","updatedAt":"2"})", "ok"},
           Case{R"(["s1","A","1","2"])", "ok"},
           Case{R"({"ID":"s1","name":"A","createdAt":"1","updatedAt":"2"})", "missing field `id`"},
           Case{R"({"\u0069d":"s1","name":"A","createdAt":"1","updatedAt":"2","color":[1,{}],"color":0})", "ok"},
           Case{R"({"id":"s1","name":"A","createdAt":"1"})", "missing field `updatedAt`"},
           Case{R"({"id":"s","id":"s"})", "duplicate field `id`"},
           Case{R"(["s1","A","1"])", "invalid length 3, expected struct SpaceRecord with 4 elements"},
           Case{R"(["s1","A","1","2","3"])", "trailing characters"},
           Case{R"({"id":1})", "invalid type: integer `1`, expected a string"},
           Case{R"({"id":"s","name":null})", "invalid type: null, expected a string"},
           Case{"null", "invalid type: null, expected struct SpaceRecord"},
       }) {
    EXPECT_EQ(read_error<store::SpaceRecord>(input), error) << input;
  }
  EXPECT_EQ(store_test::value_error<store::SpaceRecord>(Json::array({"a", "b", "c", "d", "e"})),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(store_test::value_error<store::SpaceRecord>(Json{{"id", "a"}}), "missing field `name`");
}

TEST(AdvisorRecords, AllKeysAreWrittenAndNonFiniteConfidenceIsNull) {
  store::AdvisorRecord bare = bare_advisor();
  auto written = record_io::to_ordered(bare);
  EXPECT_EQ(written.size(), 24u);
  int nulls = 0;
  for (const auto& value : written) nulls += value.is_null() ? 1 : 0;
  EXPECT_EQ(nulls, 16);
  EXPECT_EQ(round_trip(bare), bare);

  store::AdvisorRecord full = bare;
  full.knowledge_language = "zh";
  full.knowledge_files = {"k.md"};
  full.youtube_channel = "any text";
  full.member_skill_ref = "ref";
  full.member_skill_status = "ready";
  full.member_skill_version = "1.0.0";
  full.member_skill_last_distilled_at = "3";
  full.member_skill_last_error = "e";
  full.member_skill_candidate_version = "1.0.1";
  full.member_skill_candidate_path = "/p/distillation_candidates/1.0.1";
  full.member_skill_candidate_created_at = "4";
  full.member_skill_candidate_source_event = "ev";
  full.detected_knowledge_language = "en";
  full.language_detection_status = "ok";
  full.language_confidence = 0.85;
  full.kestrix_visible = true;
  full.kestrix_order = -3;
  EXPECT_EQ(round_trip(full), full);
  EXPECT_EQ(dump_compact(record_io::to_ordered(full)["kestrixOrder"]), "-3");

  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    full.language_confidence = bad;
    EXPECT_TRUE(record_io::to_ordered(full)["languageConfidence"].is_null());
    EXPECT_TRUE(record_io::to_value(full)["languageConfidence"].is_null());
    EXPECT_FALSE(round_trip(full).language_confidence.has_value());
  }
}

TEST(AdvisorRecords, ReadingFollowsEachKeyTable) {
  const std::string head =
      R"({"id":"a","name":"n","avatar":"v","personality":"p","systemPrompt":"s","createdAt":"1","updatedAt":"2",)";
  struct Case {
    std::string input;
    std::string_view error;
  };
  for (const auto& [input, error] : std::vector<Case>{
           {head + R"("knowledgeFiles":[]})", "ok"},
           {head + R"("knowledgeFiles":[],"youtubeChannel":null,"kestrixVisible":null,"languageConfidence":1})", "ok"},
           {head + R"("kestrixOrder":1})", "missing field `knowledgeFiles`"},
           {head + R"("knowledgeFiles":null})", "invalid type: null, expected a sequence"},
           {head + R"("knowledgeFiles":[],"kestrixOrder":2.5})", "invalid type: floating point `2.5`, expected i64"},
           {head + R"("knowledgeFiles":[],"memberSkillVersion":1})", "invalid type: integer `1`, expected a string"},
           {head + R"("knowledgeFiles":[],"kestrixVisible":"yes"})", "invalid type: string \"yes\", expected a boolean"},
           {head + R"("knowledgeLanguage":null,"knowledgeLanguage":"zh"})", "duplicate field `knowledgeLanguage`"},
           {R"({"id":"a","name":"n","personality":"p","systemPrompt":"s","knowledgeFiles":[]})", "missing field `avatar`"},
           {R"({"id":"a","name":"n","avatar":"v","personality":"p","system_prompt":"s","knowledgeFiles":[],"createdAt":"1","updatedAt":"2"})",
            "missing field `systemPrompt`"},
           {R"(["a","n","v","p","s",null,[],null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"1"])",
            "invalid length 23, expected struct AdvisorRecord with 24 elements"},
           {R"(["a","n","v","p","s",null,[],null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"1","2"])", "ok"},
           {R"(["a","n","v","p","s",null,[],null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"1","2","3"])",
            "trailing characters"},
       }) {
    EXPECT_EQ(read_error<store::AdvisorRecord>(input), error) << input;
  }
  auto read = record_io::from_text<store::AdvisorRecord>(head + R"("knowledgeFiles":[],"languageConfidence":1,"youtubeChannel":[1]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->language_confidence, 1.0);
  EXPECT_EQ(read->youtube_channel, Json::array({1}));

  const std::string video =
      R"({"id":"v","advisorId":"a","title":"t","publishedAt":"p","status":"failed","createdAt":"1","updatedAt":"2")";
  for (const auto& [input, error] : std::vector<Case>{
           {video + R"(,"retryCount":0})", "ok"},
           {video + "}", "missing field `retryCount`"},
           {video + R"(,"retryCount":"0"})", "invalid type: string \"0\", expected i64"},
           {video + R"(,"retryCount":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
           {R"(["v","a","t","p","s",0,null,null,null,null,"1"])",
            "invalid length 11, expected struct AdvisorVideoRecord with 12 elements"},
       }) {
    EXPECT_EQ(read_error<store::AdvisorVideoRecord>(input), error) << input;
  }
  store::AdvisorVideoRecord record{"v", "a", "t", "p", "failed", 2, "boom", "s.srt", "https://v", "c", "1", "2"};
  EXPECT_EQ(round_trip(record), record);
}

}  // namespace
}  // namespace vantor
