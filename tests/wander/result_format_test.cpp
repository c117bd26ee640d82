/*
 * Checks how a model's free-form answer becomes a wander result of fixed shape: JSON is found
 * within the text, each option's fields are filled from alternative names, and the whole is
 * limited and, if nested, unwrapped. Most inputs are deliberately irregular, with wrong types,
 * blanks, duplicates or camel-case keys, and the expected values show which source wins.
 * Normalising yields usable defaults for such input instead of an error.
 */
#include "wander/result_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::wander {
namespace {

TEST(WanderJsonPayload, FindsTheJsonInFencesAndProse) {
  struct Case {
    std::string_view answer;
    std::optional<Json> value;
  };
  const Json object{{"a", 1}};
  // Any JSON value counts, even a bare string. Two objects in one answer give nothing rather than
  // the first one, and so do an unclosed object and braces in the wrong order.
  for (const Case& c : {Case{"```json\n{\"a\":1}\n```", object},
                        Case{"Here it is: {\"a\":1} hope it helps", object},
                        Case{"  [1,2]  ", Json::array({1, 2})},
                        Case{"\"text\"", Json("text")},
                        Case{"{\"a\":1", std::nullopt},
                        Case{"} then {", std::nullopt},
                        Case{"   \n ", std::nullopt},
                        Case{"{\"a\":1} and {\"b\":2}", std::nullopt}}) {
    EXPECT_EQ(parse_wander_json_payload(c.answer), c.value) << c.answer;
  }
}

TEST(WanderOption, TitleFrameDirectionAndConnectionFallbacks) {
  // The topic is not an object, so the top-level title is used and trimmed. In connections, "2" is
  // read as 2, 5 is lowered to 3, the second 2 is a duplicate and 0 is raised to 1; "x" and 1.5
  // add nothing, leaving 2, 3, 1 in order of appearance. The numeric content_direction gives way
  // to direction.
  Json option = normalize_wander_option(
      Json::parse(R"({"topic":"x","title":"  T  ","connections":["2",5,2,0,"x",1.5],
                      "content_direction":7,"direction":" d "})"));
  EXPECT_EQ(option["topic"]["title"], "T");
  EXPECT_EQ(option["topic"]["connections"], Json::array({2, 3, 1}));
  EXPECT_EQ(option["content_direction"], "d");

  // A present direction_frame wins even when it is not an object.
  Json nulled = normalize_wander_option(Json::parse(
      R"({"direction_frame":null,"directionFrame":{"targetReader":"r","coreTension":"c","angle":"a","materialEntry":"m"}})"));
  EXPECT_EQ(nulled["direction_frame"],
            (Json{{"target_reader", ""}, {"core_tension", ""}, {"angle", ""}, {"material_entry", ""}}));

  // A blank direction is replaced by a sentence composed from the frame. All four parts are
  // needed: the next case lacks the material entry and its direction stays empty.
  Json composed = normalize_wander_option(Json::parse(
      R"({"content_direction":"  ","directionFrame":{"targetReader":"r","coreTension":"c","angle":"a","materialEntry":"m"}})"));
  EXPECT_EQ(composed["content_direction"], "面向r，围绕「c」展开；叙事角度是a；素材切口是m。");
  Json incomplete = normalize_wander_option(
      Json::parse(R"({"direction_frame":{"target_reader":"r","core_tension":"c","angle":"a"}})"));
  EXPECT_EQ(incomplete["content_direction"], "");

  // Out-of-range numbers are limited before duplicates go, so 0, 0, 7 becomes 1, 3. An empty list
  // or a value that is not a list falls back to connection 1.
  for (auto [connections, expected] : {std::pair{Json::parse("[0,0,7]"), Json::array({1, 3})},
                                       std::pair{Json::array(), Json::array({1})},
                                       std::pair{Json("1,2"), Json::array({1})}}) {
    EXPECT_EQ(normalize_wander_option(Json{{"topic", {{"connections", connections}}}})["topic"]["connections"],
              expected)
        << connections.dump();
  }
}

TEST(WanderResult, MultiChoiceShapeAndLimits) {
  Json five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back(Json{{"title", std::to_string(i)}});
  // Only the first three of the five options are kept. The top-level topic repeats the first
  // option, and selected_index is reset to 0 whatever the answer said.
  Json result = normalize_wander_result(Json{{"options", five}, {"selected_index", 2}}, true);
  ASSERT_EQ(result["options"].size(), 3u);
  EXPECT_EQ(result["options"][2]["topic"]["title"], "2");
  EXPECT_EQ(result["topic"]["title"], "0");
  EXPECT_EQ(result["selected_index"], 0);
  EXPECT_EQ(result.dump().find("{\"content_direction\""), 0u);

  // With an empty options list, the answer's own top-level fields become the single option.
  Json fallback = normalize_wander_result(Json{{"options", Json::array()}, {"title", "top"}}, true);
  ASSERT_EQ(fallback["options"].size(), 1u);
  EXPECT_EQ(fallback["options"][0]["topic"]["title"], "top");

  // An options value that is not a list is passed over, and choices is read instead.
  Json choices = normalize_wander_result(Json{{"options", "x"}, {"choices", Json::array({Json{{"title", "c"}}})}}, true);
  EXPECT_EQ(choices["options"][0]["topic"]["title"], "c");
}

TEST(WanderResult, UnwrapsAnAnswerNestedInContentDirectionAndCutsThinking) {
  // The real answer is a fenced JSON string inside the outer content_direction. It is unwrapped,
  // and its topic, direction and frame are used; its thinking steps serve because the outer object
  // has none yet.
  Json inner{{"content_direction", "inner direction"},
             {"topic", {{"title", "Inner"}}},
             {"thinking_process", Json::array({"i1"})},
             {"direction_frame", {{"angle", "a"}}}};
  Json outer{{"content_direction", "```json\n" + inner.dump() + "\n```"}, {"choices", Json::array({1})}};
  Json single = normalize_wander_result(outer, false);
  EXPECT_EQ(single["topic"]["title"], "Inner");
  EXPECT_EQ(single["content_direction"], "inner direction");
  EXPECT_EQ(single["direction_frame"]["angle"], "a");
  EXPECT_EQ(single["thinking_process"], Json::array({"i1"}));

  // Once the outer object has thinking steps of its own, they win over the nested ones. Blank and
  // non-text entries are dropped.
  outer["thinking_process"] = Json::array({"o1", " ", 3, "o2"});
  EXPECT_EQ(normalize_wander_result(outer, false)["thinking_process"], Json::array({"o1", "o2"}));

  // At most six thinking steps are kept, and a plain text in place of the list gives an empty
  // list.
  Json eight = Json::array();
  for (int i = 0; i < 8; ++i) eight.push_back("n" + std::to_string(i));
  EXPECT_EQ(normalize_wander_result(Json{{"thinking_process", eight}}, false)["thinking_process"].size(), 6u);
  EXPECT_EQ(normalize_wander_result(Json{{"thinking_process", "text"}}, false)["thinking_process"], Json::array());
}

}  // namespace
}  // namespace vantor::wander
