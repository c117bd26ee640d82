/*
 * Pins the text that is derived from a style profile: nine chips, ten lines and a headline. Scores
 * are read from the profile with 50 as the fallback, limited for display to 0 to 100, and turned
 * into labels by bands. Text choices become labels through known codes, a label given in the
 * profile, or a default. Most tests go through build_mvp_style_summary, while the band and score
 * tests also call the smaller functions directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kestrix_profile/style_axes.h"

namespace vantor::kestrix_profile {
namespace {

Json style_summary_of(const char* profile_json) { return build_mvp_style_summary(Json::parse(profile_json)); }

TEST(KestrixStyleAxes, AnEmptyProfileSitsInTheMiddle) {
  const Json expected = Json::parse(R"({
    "chips": ["内容 50 / 商业 50", "品牌 50 / 人设 50", "一致性 50 / 爆发力 50", "专业与亲近平衡",
              "冷静与感染平衡", "中性转化", "偏强判断钩子", "纯内容账号", "专业顾问"],
    "headline": "内容与商业平衡，人设与品牌平衡，框架与故事平衡",
    "lines": ["经营重心：内容与商业平衡", "信任来源：人设与品牌平衡", "品牌节奏：一致性与爆发力平衡",
              "账号气质：专业与亲近平衡", "情绪浓度：冷静与感染平衡", "转化表达：中性转化",
              "正文组织：框架与故事平衡", "开头方式：偏强判断钩子", "经营模式：纯内容账号", "账号角色：专业顾问"]
  })");
  EXPECT_EQ(style_summary_of("{}"), expected);
  // A profile that is no object, and members of the wrong type, count as missing rather than as
  // errors.
  EXPECT_EQ(build_mvp_style_summary(Json::array()), expected);
  EXPECT_EQ(style_summary_of(R"({"workspaceMission": 5, "writingPreferences": []})"), expected);
}

TEST(KestrixStyleAxes, BandEdgesSwitchLabels) {
  struct Case {
    std::int64_t score;
    const char* label;
  };
  // The upper edge belongs to the lower band: 20 still has the weakest label and 21 starts the
  // next, with further steps at 41, 61 and 81. A score above 100 simply gets the top label.
  for (auto [score, label] : {Case{0, "极弱转化"}, Case{20, "极弱转化"}, Case{21, "偏隐性转化"}, Case{40, "偏隐性转化"},
                              Case{41, "中性转化"}, Case{60, "中性转化"}, Case{61, "偏显性转化"}, Case{80, "偏显性转化"},
                              Case{81, "强转化导向"}, Case{1000, "强转化导向"}}) {
    EXPECT_EQ(style_axis_label(StyleAxis::sales_explicitness, score), label) << score;
  }
  EXPECT_EQ(style_axis_label(StyleAxis::consistency_vs_virality, 30), "一致性略优先");
  EXPECT_EQ(style_axis_label(StyleAxis::structure_value, 90), "偏框架拆解");
}

TEST(KestrixStyleAxes, ScoresOutsideTheRangeOrNotIntegersAreReadCarefully) {
  // The score is held within 0 to 100 before the chip is made, so both sides still add up to 100:
  // 150 gives 0 / 100 and -30 gives 100 / 0.
  auto over = style_summary_of(R"({"workspaceMission": {"contentVsCommerce": 150}})");
  EXPECT_EQ(over["chips"][0], "内容 0 / 商业 100");
  EXPECT_EQ(over["lines"][0], "经营重心：强商业导向");
  auto under = style_summary_of(R"({"workspaceMission": {"contentVsCommerce": -30}})");
  EXPECT_EQ(under["chips"][0], "内容 100 / 商业 0");
  EXPECT_EQ(under["lines"][0], "经营重心：强内容导向");

  struct Case {
    const char* value;
    std::int64_t read;
  };
  // Only JSON integers count: 70.0 and 7e1 parse as floating point, so they give 50 like text and
  // null. Negative values rise to 0, but this step has no upper limit, so the largest int64 comes
  // back whole. One more no longer fits the type and gives 50.
  for (auto [value, read] : {Case{"70", 70}, Case{"70.0", 50}, Case{"7e1", 50}, Case{"\"70\"", 50}, Case{"null", 50},
                             Case{"-4", 0}, Case{"9223372036854775807", 9223372036854775807},
                             Case{"9223372036854775808", 50}}) {
    // The value goes through the parser as text, so that the JSON notation decides its number
    // type.
    EXPECT_EQ(read_style_score(Json::parse(std::string("{\"s\": ") + value + "}"), "s"), read) << value;
  }
  EXPECT_EQ(style_summary_of(R"({"writingPreferences": {"salesExplicitness": 70.0}})")["chips"][5], "中性转化");
  EXPECT_EQ(style_summary_of(R"({"writingPreferences": {"salesExplicitness": 70}})")["chips"][5], "偏显性转化");
}

TEST(KestrixStyleAxes, TextChoicesAreTranslatedOrKept) {
  struct Case {
    const char* profile;
    std::size_t chip;
    const char* expected;
  };
  // Matching differs by field: the opening style is compared with its spaces, the primary model is
  // trimmed first. A label in the profile wins over the code beside it. A null label still hides
  // the code, so brand-commerce next to it yields the default and not the brand label.
  const Case cases[] = {
      {R"({"writingPreferences": {"openingStyle": "observational"}})", 6, "偏观察式开头"},
      {R"({"writingPreferences": {"openingStyle": " observational"}})", 6, "偏强判断钩子"},
      {R"({"writingPreferences": {"openingStyle": "hook"}})", 6, "偏强判断钩子"},
      {R"({"businessModel": {"primaryModel": "  service-conversion "}})", 7, "高客单服务转化"},
      {R"({"businessModel": {"primaryModel": "brand-commerce"}})", 7, "品牌带货"},
      {R"({"businessModel": {"primaryModel": "persona-commerce"}})", 7, "人设带货"},
      {R"({"businessModel": {"primaryModel": "content-account"}})", 7, "纯内容账号"},
      {R"({"businessModel": {"primaryModelLabel": "知识付费", "primaryModel": "brand-commerce"}})", 7, "知识付费"},
      {R"({"businessModel": {"primaryModelLabel": null, "primaryModel": "brand-commerce"}})", 7, "纯内容账号"},
      {R"({"businessModel": {"primaryModel": "   "}})", 7, "纯内容账号"},
      {R"({"audienceModel": {"rolePosition": "founder"}})", 8, "品牌主理人"},
      {R"({"audienceModel": {"rolePosition": "experimenter"}})", 8, "真实试错者"},
      {R"({"audienceModel": {"rolePosition": "experienced"}})", 8, "有经验的过来人"},
      {R"({"audienceModel": {"rolePosition": "night-owl"}})", 8, "专业顾问"},
      {R"({"audienceModel": {"rolePositionLabel": "行业老兵", "rolePosition": "founder"}})", 8, "行业老兵"},
      {R"({"audienceModel": {"rolePosition": 3}})", 8, "专业顾问"},
  };
  for (const auto& row : cases) {
    auto summary = style_summary_of(row.profile);
    // A wrong size ends the test here, so the indexes used below exist.
    ASSERT_EQ(summary["chips"].size(), 9u);
    ASSERT_EQ(summary["lines"].size(), 10u);
    EXPECT_EQ(summary["chips"][row.chip], row.expected) << row.profile;
    EXPECT_EQ(summary["lines"][row.chip + 1].get<std::string>().ends_with(row.expected), true) << row.profile;
  }
}

TEST(KestrixStyleAxes, TheHeadlineJoinsThreeLabels) {
  auto summary = style_summary_of(
      R"({"workspaceMission": {"contentVsCommerce": 30}, "businessModel": {"personaVsBrand": 70},
          "writingPreferences": {"structureValue": 50}})");
  // The stored number counts toward commerce in contentVsCommerce but toward the persona in
  // personaVsBrand, so 30 reads as 70 / 30 and 70 as 30 / 70.
  EXPECT_EQ(summary["headline"], "内容优先，人设略优先，框架与故事平衡");
  EXPECT_EQ(summary["chips"][0], "内容 70 / 商业 30");
  EXPECT_EQ(summary["chips"][1], "品牌 30 / 人设 70");
}

}  // namespace
}  // namespace vantor::kestrix_profile
