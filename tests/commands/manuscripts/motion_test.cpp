#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/scene/motion_generation.h"
#include "persistence/store_access.h"
#include "support/cloud_service_stub.h"

namespace vantor::manuscripts {
namespace {

using test_world::ManuscriptsWorld;

// An OpenAI-style chat reply whose message text is `content`.
vantor::testing::CloudReply motion_model_reply(const std::string& content) {
  return {200, Json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()};
}

// The manuscripts world with its chat model played on the loopback.
struct MotionWorld {
  ManuscriptsWorld w;
  vantor::testing::CloudServiceStub model;

  MotionWorld() {
    EXPECT_TRUE(persistence::with_store_mut(*w.world.state, [&](store::AppStore& store) {
      store.settings["api_endpoint"] = model.base_url() + "/v1";
      store.settings["model_name"] = "motion-model";
    }));
  }
  void answer(const std::string& content) { model.on("/v1/chat/completions", motion_model_reply(content)); }
  Json last_request() const { return Json::parse(model.requests().back().body); }
};

Json motion_media(const std::string& id, std::int64_t from_ms, std::int64_t duration_ms) {
  return Json{{"type", "media"}, {"id", id}, {"fromMs", from_ms}, {"durationMs", duration_ms}, {"trackId", "V1"}};
}

TEST(MotionItemDefaults, TemplatesRotateAndLengthsHaveAFloor) {
  const std::vector<std::string> templates{"slow-zoom-in", "pan-left",      "pan-right",
                                           "slide-up",     "slow-zoom-out", "slow-zoom-in"};
  for (std::size_t position = 0; position < templates.size(); ++position) {
    EXPECT_EQ(default_motion_item_from_media(motion_media("m", 0, 1000), position)["templateId"], templates[position]);
  }
  EXPECT_EQ(default_motion_item_from_media(motion_media("clip-1", -20, 300), 0),
            (Json{{"bindItemId", "clip-1"},
                  {"durationMs", 500},
                  {"enabled", true},
                  {"fromMs", -20},
                  {"id", "motion:clip-1"},
                  {"props", {{"overlayBody", nullptr}, {"overlayTitle", nullptr}, {"overlays", Json::array()}}},
                  {"templateId", "slow-zoom-in"},
                  {"trackId", "M1"},
                  {"type", "motion"}}));
  const Json unknown = default_motion_item_from_media(Json{{"fromMs", 1.5}, {"durationMs", "9"}}, 3);
  EXPECT_EQ(unknown["id"], "motion:item");
  EXPECT_EQ(unknown["bindItemId"], "item");
  EXPECT_EQ(unknown["durationMs"], 4000);
  EXPECT_EQ(unknown["fromMs"], 0);
}

TEST(MotionItemDefaults, ProposalsAreCopiedAsGivenAndGapsComeFromTheFallback) {
  const Json fallback = default_motion_item_from_media(motion_media("b", 4000, 3000), 1);
  const Json filled = normalize_motion_item(Json{{"templateId", "spin"}, {"durationMs", -5}, {"type", "media"},
                                                 {"trackId", "V9"}, {"extra", 1}, {"bindItemId", nullptr}},
                                            fallback);
  Json expected = fallback;
  expected["templateId"] = "spin";
  expected["durationMs"] = -5;
  expected["bindItemId"] = nullptr;
  EXPECT_EQ(filled, expected);

  const Json bare = normalize_motion_item(Json::object(), Json("no fallback"));
  EXPECT_TRUE(bare["id"].get<std::string>().starts_with("motion-item-"));
  Json rest = bare;
  rest.erase("id");
  EXPECT_EQ(rest, (Json{{"bindItemId", nullptr}, {"durationMs", 2000}, {"enabled", true}, {"fromMs", 0},
                        {"props", Json::object()}, {"templateId", "static"}, {"trackId", "M1"}, {"type", "motion"}}));
}

TEST(MotionItemGeneration, AsksTheModelAboutTheSelectedMediaAndFillsItsItems) {
  MotionWorld m;
  EXPECT_EQ(kMotionItemsPromptHead.size(), 960U);
  const Json project = {{"items", {motion_media("a", 0, 2000), {{"type", "motion"}, {"id", "old"}},
                                   motion_media("b", 2000, 3000), motion_media("c", 5000, 1000)}}};
  m.answer(R"(好的 {"brief":"节奏","items":[{"templateId":"pan-right"},{"bindItemId":"b","fromMs":2100},{}]})");
  auto generated = generate_motion_items_for_project(*m.w.world.state, project, "标题强调", {"c", "b", "zz"},
                                                     ai_model_manager::ModelOverrides{.model = "ignored-here"});
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_EQ(generated->brief, "节奏");
  // Two media items are selected (project order b, c); the third proposal falls back to b.
  const Json default_b = default_motion_item_from_media(project["items"][2], 0);
  const Json default_c = default_motion_item_from_media(project["items"][3], 1);
  ASSERT_EQ(generated->items.size(), 3U);
  Json first = default_b;
  first["templateId"] = "pan-right";
  EXPECT_EQ(generated->items[0], first);
  Json second = default_c;
  second["bindItemId"] = "b";
  second["fromMs"] = 2100;
  EXPECT_EQ(generated->items[1], second);
  EXPECT_EQ(generated->items[2], default_b);

  const Json request = m.last_request();
  EXPECT_EQ(request["response_format"]["type"], "json_object");
  ASSERT_EQ(request["messages"].size(), 2U);
  EXPECT_EQ(request["messages"][0]["content"], kMotionDirectorSystemPrompt);
  const std::string expected_user = std::string(kMotionItemsPromptHead) + "标题强调\n目标片段：" +
                                    Json::array({project["items"][2], project["items"][3]}).dump();
  EXPECT_EQ(request["messages"][1]["content"], expected_user);
}

TEST(MotionItemGeneration, UnusableAnswersGiveTheDefaultsAndFailuresPassThrough) {
  MotionWorld m;
  const Json project = {{"items", {motion_media("a", 0, 2000), motion_media("b", 2000, 3000)}}};
  const std::vector<Json> defaults{default_motion_item_from_media(project["items"][0], 0),
                                   default_motion_item_from_media(project["items"][1], 1)};
  for (const std::string answer : {R"({"brief":" ","items":[]})", "not json at all", R"({"items":{"a":1}})"}) {
    m.answer(answer);
    auto generated = generate_motion_items_for_project(*m.w.world.state, project, "", {}, {});
    ASSERT_TRUE(generated) << answer;
    EXPECT_EQ(generated->items, defaults) << answer;
    EXPECT_EQ(generated->brief, answer);
  }

  auto nothing_selected = generate_motion_items_for_project(*m.w.world.state, project, "", {"zz"}, {});
  EXPECT_EQ(nothing_selected.error().message(), "当前工程没有可生成动画的媒体片段");
  EXPECT_EQ(generate_motion_items_for_project(*m.w.world.state, Json{{"items", "x"}}, "", {}, {}).error().message(),
            "当前工程没有可生成动画的媒体片段");
  const std::size_t asked = m.model.requests().size();

  ASSERT_TRUE(persistence::with_store_mut(*m.w.world.state, [](store::AppStore& store) {
    store.settings.erase("api_endpoint");
    store.settings.erase("model_name");
  }));
  EXPECT_EQ(generate_motion_items_for_project(*m.w.world.state, project, "", {}, {}).error().message(),
            "当前未配置可用模型");
  EXPECT_EQ(m.model.requests().size(), asked);
}

// A video package "v" whose editor project holds media items "a" and "b" and a motion
// item already bound to "a".
struct MotionPackage : MotionWorld {
  std::filesystem::path project_file;

  MotionPackage() {
    EXPECT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "V"}}));
    auto opened = w.call("manuscripts:get-editor-project", {{"filePath", "v"}});
    EXPECT_TRUE(opened) << opened.error();
    Json project = (*opened)["project"];
    project["items"] = Json::array({motion_media("a", 0, 2000), motion_media("b", 2000, 3000),
                                    {{"type", "motion"}, {"id", "old-a"}, {"bindItemId", "a"}, {"trackId", "M1"}}});
    project_file = w.root() / "v" / "editor.project.json";
    knowledge::IngestAppWorld::write(project_file, project.dump());
  }
  Json project() const { return knowledge::IngestAppWorld::read_json(project_file); }
  std::vector<std::string> item_ids() const {
    std::vector<std::string> ids;
    const Json stored = project();
    for (const Json& item : stored["items"]) ids.push_back(item.value("id", std::string()));
    return ids;
  }
};

TEST(MotionItemsChannel, RefusesWithoutAPackage) {
  MotionWorld m;
  m.w.write("plain.md", "x");
  EXPECT_EQ(*m.w.call("manuscripts:generate-motion-items", {{"instructions", "x"}}),
            test_world::refused("filePath is required"));
  EXPECT_EQ(*m.w.call("manuscripts:generate-motion-items", {{"filePath", "plain.md"}}),
            test_world::refused("Not a manuscript package"));
  EXPECT_EQ(m.w.call("manuscripts:generate-motion-items", {{"filePath", "/elsewhere"}}).error().message(),
            "Path is outside manuscripts root");
  EXPECT_TRUE(m.model.requests().empty());
}

TEST(MotionItemsChannel, NewItemsReplaceOnlyTheMotionOfTheirOwnClips) {
  MotionPackage p;
  p.answer(R"({"brief":"first","items":[{"bindItemId":"b","id":"b-1"}]})");
  auto first = p.w.call("manuscripts:generate-motion-items",
                        {{"filePath", "v"}, {"instructions", " 强调 "}, {"selectedItemIds", {"b", "zz"}}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["brief"], "first");
  EXPECT_EQ((*first)["success"], true);
  ASSERT_EQ((*first)["items"].size(), 1U);
  EXPECT_TRUE((*first)["state"].is_object());
  EXPECT_EQ(p.item_ids(), (std::vector<std::string>{"a", "b", "old-a", "b-1"}));
  EXPECT_EQ(p.project()["ai"]["lastMotionBrief"], "first");
  EXPECT_EQ(p.project()["ai"]["motionPrompt"], "强调");
  const std::string prompt = p.last_request()["messages"][1]["content"];
  EXPECT_TRUE(prompt.ends_with("强调\n目标片段：" + Json::array({motion_media("b", 2000, 3000)}).dump())) << prompt;

  // Again for "b": its motion is replaced, the motion of "a" stays.
  p.answer(R"({"brief":"second","items":[{"templateId":"slide-up","id":"b-2"}]})");
  ASSERT_TRUE(p.w.call("manuscripts:generate-motion-items", {{"filePath", "v"}, {"selectedItemIds", {"b"}}}));
  EXPECT_EQ(p.item_ids(), (std::vector<std::string>{"a", "b", "old-a", "b-2"}));
  EXPECT_EQ(p.project()["items"][3]["bindItemId"], "b");
  EXPECT_EQ(p.project()["ai"]["motionPrompt"], "");

  // Items bound to nothing remove nothing and are appended.
  p.answer(R"({"brief":"third","items":[{"bindItemId":null,"id":"loose"}]})");
  ASSERT_TRUE(p.w.call("manuscripts:generate-motion-items", {{"filePath", "v"}}));
  EXPECT_EQ(p.item_ids(), (std::vector<std::string>{"a", "b", "old-a", "b-2", "loose"}));

  // A failed model call writes nothing.
  const Json before = p.project();
  p.model.on("/v1/chat/completions", vantor::testing::CloudReply{500, R"({"error":{"message":"down"}})"});
  EXPECT_FALSE(p.w.call("manuscripts:generate-motion-items", {{"filePath", "v"}}));
  EXPECT_EQ(p.project(), before);
}

TEST(MotionItemsChannel, ChangesMadeWhileTheModelThinksAreKept) {
  MotionPackage p;
  p.model.on("/v1/chat/completions", [&](const vantor::testing::CloudRequest&) {
    // Another editor change lands while this channel waits for the model.
    Json project = p.project();
    project["project"]["title"] = "renamed meanwhile";
    project["items"].push_back(motion_media("c", 5000, 1000));
    knowledge::IngestAppWorld::write(p.project_file, project.dump());
    return motion_model_reply(R"({"brief":"b","items":[{"bindItemId":"a","id":"a-new"}]})");
  });
  auto answer = p.w.call("manuscripts:generate-motion-items", {{"filePath", "v"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(p.project()["project"]["title"], "renamed meanwhile");
  EXPECT_EQ(p.item_ids(), (std::vector<std::string>{"a", "b", "c", "a-new"}));
}

}  // namespace
}  // namespace vantor::manuscripts
