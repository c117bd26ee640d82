/*
 * Checks both ends of a brainstorm run's input: reading the request in the shapes callers use, and
 * building the task prompt from the item list, material bundle and guide text. The request tests
 * are tables in which each row pairs a payload with the expected items and options, or with the
 * exact refusal. The prompt test compares the single and multi choice versions by their fixed
 * phrases and line counts.
 */
#include "wander/prompt.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/request.h"

namespace vantor::wander {
namespace {

TEST(WanderBrainstormRequest, AcceptedShapes) {
  struct Case {
    Json payload;
    Json items;
    std::optional<std::string> request_id;
    // The default lets a row leave this out unless it turns multi choice on.
    bool multi_choice = false;
  };
  const Json o{{"requestId", " r "}};
  // An array payload has two readings. [[1,2,3], o] is items followed by options, and so is [5,
  // o], whose unusable first part becomes an empty list. [o] and [[]] are instead item lists with
  // one entry. In the object form, null or absent items give an empty list, and a requestId is
  // trimmed, with a blank one counting as absent.
  for (const Case& c : {Case{Json{{"items", {1, 2, 3}}}, Json{1, 2, 3}, std::nullopt},
                        Case{Json{{"items", {1}}, {"options", o}}, Json{1}, "r"},
                        Case{Json{{"items", {1}}, {"options", {{"multiChoice", true}, {"requestId", "  "}}}}, Json{1},
                             std::nullopt, true},
                        Case{Json{{"items", nullptr}, {"options", o}}, Json::array(), std::nullopt},
                        Case{Json{{"options", o}}, Json::array(), std::nullopt},
                        Case{Json::array({Json{1, 2, 3}, o}), Json{1, 2, 3}, "r"},
                        Case{Json::array({5, o}), Json::array(), "r"},
                        Case{Json::array({Json{1}, nullptr}), Json{1}, std::nullopt},
                        Case{Json::array({Json{1, 2}}), Json{1, 2}, std::nullopt},
                        Case{Json::array({o}), Json::array({o}), std::nullopt},
                        Case{Json::array({Json::array()}), Json::array({Json::array()}), std::nullopt},
                        Case{Json::array(), Json::array(), std::nullopt},
                        Case{Json(nullptr), Json::array(), std::nullopt}}) {
    auto request = read_wander_brainstorm_request(c.payload);
    ASSERT_TRUE(request) << c.payload.dump() << ": " << request.error();
    // The items are wrapped in a Json value so that they compare with the expected array as a
    // whole, including order.
    EXPECT_EQ(Json(request->items), c.items) << c.payload.dump();
    EXPECT_EQ(request->options.request_id, c.request_id) << c.payload.dump();
    EXPECT_EQ(request->options.multi_choice, c.multi_choice) << c.payload.dump();
  }
}

TEST(WanderBrainstormRequest, RefusesWhatNoCallerSendsNamingTheField) {
  const Json items = Json::array({Json{{"id", "a"}}});
  // The message locates the value: a dotted path such as options.requestId inside an object, or
  // the index [1] in the positional form. The number 5 as items is refused here, although the
  // positional form above accepts it as an empty list.
  for (const auto& [payload, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"items", 5}}, record_io::request_wrong_type("items", "列表")},
           {Json{{"items", items}, {"options", "multi"}}, record_io::request_wrong_type("options", "对象")},
           {Json{{"items", items}, {"options", {{"requestId", 7}}}},
            record_io::request_wrong_type("options.requestId", "文本")},
           {Json{{"items", items}, {"options", {{"multiChoice", "yes"}}}},
            record_io::request_wrong_type("options.multiChoice", "布尔值")},
           {Json::array({items, "multi"}), record_io::request_wrong_type("[1]", "对象")},
           {Json("x"), record_io::request_not_an_object()},
       }) {
    auto request = read_wander_brainstorm_request(payload);
    ASSERT_FALSE(request) << payload.dump();
    EXPECT_EQ(request.error().message(), error) << payload.dump();
  }
}

TEST(WanderTaskPrompt, NineteenPartsAndOnlyTheModePartsDiffer) {
  std::string single = build_wander_task_prompt("ITEMS", "", "GUIDE", false);
  std::string multi = build_wander_task_prompt("ITEMS", "", "GUIDE", true);
  EXPECT_TRUE(single.starts_with("任务：使用已激活的 `wander-synthesis` 和 `xhs-title` skills，"));
  // An empty material bundle keeps its heading, so the prompt has a gap there instead of losing a
  // part.
  EXPECT_TRUE(single.ends_with("随机素材：\nITEMS\n\n宿主预读素材包：\n\n\n可补读素材路径：\nGUIDE"));
  // Nineteen parts joined by line breaks need 18 of them; the remaining 7 lie inside the parts.
  // The multi choice version has two more inside its parts, giving 27 instead of 25. The arguments
  // contain no line breaks, so they do not affect the count.
  EXPECT_EQ(std::count(single.begin(), single.end(), '\n'), 18 + 7);
  EXPECT_EQ(std::count(multi.begin(), multi.end(), '\n'), 18 + 9);
  EXPECT_NE(single.find("模式：single_choice。"), std::string::npos);
  EXPECT_NE(multi.find("options 长度必须为 3。"), std::string::npos);
  // The template follows its label as compact JSON, with no blanks after colons, so this search
  // also fixes its formatting.
  EXPECT_NE(multi.find("\nJSON 模板：\n{\"thinking_process\":[\"母版选择：...\""), std::string::npos);
}

}  // namespace
}  // namespace vantor::wander
