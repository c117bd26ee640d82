#include "wander/prompt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::wander {
namespace {

TEST(WanderBrainstormPayload, AcceptedShapes) {
  struct Case {
    Json payload;
    Json items;
    Json options;
  };
  const Json o{{"requestId", "r"}};
  for (const Case& c : {Case{Json{{"items", {1, 2, 3}}}, Json{1, 2, 3}, Json::object()},
                        Case{Json{{"items", {1}}, {"options", o}}, Json{1}, o},
                        Case{Json{{"options", o}}, Json::array(), Json::object()},
                        Case{Json::array({Json{1, 2, 3}, o}), Json{1, 2, 3}, o},
                        Case{Json::array({5, o}), Json::array(), o},
                        Case{Json::array({Json{1, 2}}), Json{1, 2}, Json::object()},
                        Case{Json::array({o}), Json::array({o}), Json::object()},
                        Case{Json::array({Json::array()}), Json::array({Json::array()}), Json::object()},
                        Case{Json::array(), Json::array(), Json::object()},
                        Case{Json("x"), Json::array(), Json::object()}}) {
    WanderBrainstormRequest request = parse_wander_brainstorm_payload(c.payload);
    EXPECT_EQ(Json(request.items), c.items) << c.payload.dump();
    EXPECT_EQ(request.options, c.options) << c.payload.dump();
  }
}

TEST(WanderTaskPrompt, NineteenPartsAndOnlyTheModePartsDiffer) {
  std::string single = build_wander_task_prompt("ITEMS", "", "GUIDE", false);
  std::string multi = build_wander_task_prompt("ITEMS", "", "GUIDE", true);
  EXPECT_TRUE(single.starts_with("任务：使用已激活的 `wander-synthesis` 和 `xhs-title` skills，"));
  EXPECT_TRUE(single.ends_with("随机素材：\nITEMS\n\n宿主预读素材包：\n\n\n可补读素材路径：\nGUIDE"));
  EXPECT_EQ(std::count(single.begin(), single.end(), '\n'), 18 + 7);
  EXPECT_EQ(std::count(multi.begin(), multi.end(), '\n'), 18 + 9);
  EXPECT_NE(single.find("模式：single_choice。"), std::string::npos);
  EXPECT_NE(multi.find("options 长度必须为 3。"), std::string::npos);
  EXPECT_NE(multi.find("\nJSON 模板：\n{\"thinking_process\":[\"母版选择：...\""), std::string::npos);
}

}  // namespace
}  // namespace vantor::wander
