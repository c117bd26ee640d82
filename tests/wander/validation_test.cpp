/*
 * Pins down the checks on a wander result and the sentence that sums up their findings. Options
 * are built as JSON, run through the collector in single or multi-choice mode, and the issues are
 * compared as short strings in the order they were reported.
 */
#include "wander/validation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::wander {
namespace {

// Passes the single-choice check when given a concrete title, so an issue in a test that varies
// only the title must come from that title.
Json complete_option(std::string title) {
  return Json{{"content_direction", "写给新手的具体方向"},
              {"direction_frame",
               {{"target_reader", "新手"}, {"core_tension", "时间少"}, {"angle", "亲历"}, {"material_entry", "细节"}}},
              {"topic", {{"connections", {1}}, {"title", std::move(title)}}}};
}

std::vector<std::string> codes_and_paths(const Json& issues) {
  std::vector<std::string> out;
  for (const Json& issue : issues) out.push_back(issue["code"].get<std::string>() + "@" + issue["path"].get<std::string>());
  return out;
}

TEST(WanderValidation, SingleChoiceIssuesInOrder) {
  EXPECT_TRUE(collect_wander_validation_issues(complete_option("具体标题"), false).empty());
  EXPECT_EQ(codes_and_paths(collect_wander_validation_issues(complete_option("这是未命名选题吧"), false)),
            std::vector<std::string>{"generic_title@result.topic.title"});

  // The title is blank, the frame is empty and content_direction is absent altogether; missing
  // keys are reported as issues just like blank values.
  Json empty = Json{{"direction_frame", Json::object()}, {"topic", {{"title", ""}}}};
  EXPECT_EQ(codes_and_paths(collect_wander_validation_issues(empty, false)),
            (std::vector<std::string>{"generic_title@result.topic.title", "generic_direction@result.content_direction",
                                      "missing_target_reader@result.direction_frame.target_reader",
                                      "missing_core_tension@result.direction_frame.core_tension",
                                      "missing_angle@result.direction_frame.angle",
                                      "missing_material_entry@result.direction_frame.material_entry"}));
  EXPECT_EQ(collect_wander_validation_issues(empty, false)[5]["message"], "内容方向缺少素材切入点。");
}

TEST(WanderValidation, MultiChoiceCountsOptionsFirst) {
  // A wrong count does not stop the checks on the options themselves. The index in the path starts
  // at 0, so the blank second title is reported under options[1].
  Json two{{"options", Json::array({complete_option("a"), complete_option("")})}};
  EXPECT_EQ(codes_and_paths(collect_wander_validation_issues(two, true)),
            (std::vector<std::string>{"invalid_option_count@options", "generic_title@options[1].topic.title"}));
  // Without an options key there is nothing to check one by one, so only the count issue remains.
  EXPECT_EQ(codes_and_paths(collect_wander_validation_issues(Json::object(), true)),
            std::vector<std::string>{"invalid_option_count@options"});
}

TEST(WanderValidation, SummaryTakesThreeUsableMessages) {
  // The blank message and the number 7 are skipped and " a " is trimmed, so a, b and c fill the
  // three places and d is left out.
  Json issues = Json::array({Json{{"message", ""}}, Json{{"message", " a "}}, Json{{"message", 7}},
                             Json{{"message", "b"}}, Json{{"message", "c"}}, Json{{"message", "d"}}});
  EXPECT_EQ(summarize_wander_validation_issues(issues), "漫步结果需要继续收紧：a；b；c");
  EXPECT_EQ(summarize_wander_validation_issues(Json::array()), "漫步结果过于空泛，请补齐更具体的标题与内容方向。");
  // An issue without a message gives nothing usable and ends in the same fallback sentence as an
  // empty list.
  EXPECT_EQ(summarize_wander_validation_issues(Json::array({Json{{"code", "x"}}})),
            "漫步结果过于空泛，请补齐更具体的标题与内容方向。");
}

}  // namespace
}  // namespace vantor::wander
