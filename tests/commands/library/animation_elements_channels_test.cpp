#include "library/animation_elements.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/library/library_channel.h"
#include "knowledge/ingest_app_world.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;

Result<Json> animation_call(knowledge::IngestAppWorld& world, std::string_view channel, const Json& payload = nullptr) {
  commands::ChannelOutcome outcome =
      commands::library::handle_library_channel(*world.app, *world.state, channel, payload);
  EXPECT_FALSE(outcome.is_not_mine()) << channel;
  if (outcome.is_not_mine()) return fail("not handled");
  return std::move(outcome).into_result();
}

fs::path animation_folder(const knowledge::IngestAppWorld& world) { return world.workspace / "remotion-elements"; }

// The saved elements of a listing (the built-ins left out), in name order.
std::vector<Json> animation_saved_items(const Json& listing) {
  std::vector<Json> saved;
  for (const Json& item : listing["items"]) {
    if (item["source"] != "builtin") saved.push_back(item);
  }
  std::sort(saved.begin(), saved.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  return saved;
}

const Json kAnimationAppleDrop = Json::parse(R"({
  "componentType": "apple-drop", "durationMs": 1000, "id": "builtin:apple-drop", "name": "苹果落地",
  "renderMode": "motion-layer", "source": "builtin", "storageKey": "builtin:apple-drop",
  "props": {"overlayBody": null, "overlayTitle": "苹果落地", "overlays": [], "templateId": "static"},
  "entities": [{"id": "apple", "type": "shape", "shape": "apple", "x": 430, "y": 220, "width": 220,
                "height": 260, "fill": "#d91f26",
                "animations": [{"id": "apple-fall", "kind": "fall-bounce", "fromFrame": 0, "durationInFrames": 30,
                                "params": {"fromY": -420, "floorY": 760, "bounces": 3, "decay": 0.35}}]}]
})");

TEST(AnimationElementsList, BuiltinsComeFirstThenEveryReadableJsonFile) {
  knowledge::IngestAppWorld world;
  auto empty = animation_call(world, "animation-elements:list", "ignored");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, (Json{{"items", Json::array({kAnimationAppleDrop})}, {"success", true}}));
  EXPECT_TRUE((*empty)["items"][0]["durationMs"].is_number_integer());

  const fs::path folder = animation_folder(world);
  knowledge::IngestAppWorld::write(folder / "array.json", "[1, 2]");
  knowledge::IngestAppWorld::write(folder / "named.json",
                                   R"({"id": "el-1", "name": null, "durationMs": "long", "extra": 1})");
  knowledge::IngestAppWorld::write(folder / "UPPER.JSON", R"({"id": "upper"})");
  knowledge::IngestAppWorld::write(folder / "notes.txt", R"({"id": "text"})");
  knowledge::IngestAppWorld::write(folder / "broken.json", "{not json");
  fs::create_directories(folder / "folder.json");

  auto listed = animation_call(world, "animation-elements:list");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["items"].size(), 3u) << listed->dump(2);
  EXPECT_EQ((*listed)["items"][0], kAnimationAppleDrop);
  const Json defaults = Json::parse(R"({
    "componentType": "scene-sequence", "durationMs": 2000, "entities": [], "id": null, "name": "未命名元素",
    "props": {}, "renderMode": "motion-layer", "source": "workspace", "storageKey": null})");
  Json named = defaults;
  named["id"] = "el-1";
  named["storageKey"] = "el-1";
  named["name"] = nullptr;       // an explicit null is kept; only a missing key takes the default
  named["durationMs"] = "long";  // copied whatever its kind
  std::vector<Json> expected = {defaults, named};
  std::sort(expected.begin(), expected.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  EXPECT_EQ(animation_saved_items(*listed), expected);
}

TEST(AnimationElementsSave, TextOnlyLayersAreRefusedAndOtherLayersAreSavedWhole) {
  knowledge::IngestAppWorld world;
  const Json text = {{"id", "t1"}, {"type", "text"}};
  for (const Json& payload : {Json{{"name", "字幕"}}, Json{{"layer", {{"entities", {text, text}}}}},
                              Json{{"layer", {{"entities", {text, {{"type", 5}}, {{"id", "untyped"}}}}}}},
                              Json::parse(R"({"layer": {"entities": {"shape": {"type": "shape"}}}})"), Json(nullptr)}) {
    auto refused = animation_call(world, "animation-elements:save", payload);
    ASSERT_TRUE(refused) << payload.dump() << ": " << refused.error();
    EXPECT_EQ(*refused, Json::parse(R"({"error": "纯文字动画不应保存到共享动画元素库", "success": false})"))
        << payload.dump();
  }
  EXPECT_TRUE(fs::is_empty(animation_folder(world)));

  const Json layer = {{"id", " layer-7 "},
                      {"componentType", "title-card"},
                      {"durationMs", 1500},
                      {"props", {{"color", "red"}}},
                      {"entities", {text, {{"id", "box"}, {"type", "Text"}}}},
                      {"source", "builtin"},
                      {"zIndex", 3}};
  auto saved = animation_call(world, "animation-elements:save", Json{{"name", " 片头/v1.0 "}, {"layer", layer}});
  ASSERT_TRUE(saved) << saved.error();
  const fs::path file = animation_folder(world) / "片头-v1-0.json";
  const Json element = {{"componentType", "title-card"},
                        {"durationMs", 1500},
                        {"entities", layer["entities"]},
                        {"id", "layer-7"},
                        {"name", "片头/v1.0"},
                        {"props", {{"color", "red"}}},
                        {"renderMode", "motion-layer"},
                        {"source", "workspace"},
                        {"storageKey", "片头-v1-0"}};
  EXPECT_EQ(*saved, (Json{{"item", element}, {"path", file.string()}, {"success", true}}));
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(file), element);

  // Unnamed saves share one file; the later one replaces the earlier.
  const Json shape_layer = {{"entities", {{{"type", "shape"}}}}};
  auto first = animation_call(world, "animation-elements:save", Json{{"name", "  "}, {"layer", shape_layer}});
  auto second = animation_call(world, "animation-elements:save",
                               Json{{"layer", {{"entities", {{{"type", "image"}}}}}}});
  ASSERT_TRUE(first && second);
  const fs::path unnamed = animation_folder(world) / "未命名动画元素.json";
  EXPECT_EQ((*second)["path"], unnamed.string());
  EXPECT_TRUE((*second)["item"]["id"].get<std::string>().starts_with("animation-element-"));
  EXPECT_EQ((*second)["item"]["storageKey"], "未命名动画元素");
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(unnamed)["entities"][0]["type"], "image");
  auto listed = animation_call(world, "animation-elements:list");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["items"].size(), 3u);
}

TEST(AnimationElementsSave, ConcurrentSavesOfOneSlugLeaveOneWholeElement) {
  knowledge::IngestAppWorld world;
  std::vector<std::thread> savers;
  for (int i = 0; i < 8; ++i) {
    savers.emplace_back([&world, i] {
      // Elements of very different lengths, so a torn write would leave a broken tail.
      Json entities = Json::array();
      for (int n = 0; n <= i * 40; ++n) entities.push_back(Json{{"id", n}, {"type", "shape"}});
      for (int round = 0; round < 10; ++round) {
        commands::ChannelOutcome saved =
            commands::library::handle_library_channel(*world.app, *world.state, "animation-elements:save",
                                                      Json{{"name", "同名"}, {"layer", {{"entities", entities}}}});
        EXPECT_TRUE(saved.is_value());
      }
    });
  }
  for (std::thread& saver : savers) saver.join();
  const Json element = knowledge::IngestAppWorld::read_json(animation_folder(world) / "同名.json");
  ASSERT_TRUE(element.is_object()) << "the element file is torn";
  EXPECT_EQ(element["entities"].size() % 40, 1u);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(animation_folder(world))) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST(AnimationElementsDelete, KeysByObjectOrBareStringAndBuiltinsStay) {
  knowledge::IngestAppWorld world;
  const Json layer = {{"entities", {{{"type", "shape"}}}}};
  for (std::string_view name : {"片头/v1.0", "外框", "root"}) {
    ASSERT_TRUE(animation_call(world, "animation-elements:save", Json{{"name", name}, {"layer", layer}}));
  }
  const fs::path folder = animation_folder(world);
  struct Case {
    Json payload;
    Json answer;
  };
  const Json done = {{"success", true}};
  const Json missing = Json::parse(R"({"error": "元素不存在", "success": false})");
  const Json builtin = Json::parse(R"({"error": "内置元素不能删除", "success": false})");
  for (const auto& [payload, answer] : std::vector<Case>{
           {Json{{"storageKey", "builtin:apple-drop"}}, builtin},
           {" builtin:apple-drop ", builtin},
           {Json{{"storageKey", " 片头-v1-0 "}}, done},
           {Json{{"storageKey", "片头-v1-0"}}, missing},
           {" 外框 ", done},
           {"nobody", missing},
           // No key names no element, not even the one whose slug an empty text gives.
           {Json(nullptr), missing},
           {Json{{"storageKey", ""}}, missing}}) {
    auto deleted = animation_call(world, "animation-elements:delete", payload);
    ASSERT_TRUE(deleted) << payload.dump() << ": " << deleted.error();
    EXPECT_EQ(*deleted, answer) << payload.dump();
  }
  EXPECT_FALSE(fs::exists(folder / "片头-v1-0.json"));
  EXPECT_FALSE(fs::exists(folder / "外框.json"));
  EXPECT_TRUE(fs::exists(folder / "root.json"));
  auto listed = animation_call(world, "animation-elements:list");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["items"][0], kAnimationAppleDrop);
  EXPECT_EQ((*listed)["items"].size(), 2u);
}

TEST(AnimationElementValues, PublicFormAndFileStem) {
  EXPECT_EQ(animation_element_public_value(Json{{"id", 7}})["storageKey"], 7);
  EXPECT_EQ(animation_element_public_value(Json{{"storageKey", "k"}, {"source", nullptr}}),
            Json::parse(R"({"componentType": "scene-sequence", "durationMs": 2000, "entities": [], "id": null,
                            "name": "未命名元素", "props": {}, "renderMode": "motion-layer", "source": null,
                            "storageKey": "k"})"));
  struct Case {
    fs::path path;
    std::string stem;
  };
  for (const auto& [path, stem] : {Case{"/a/b.tar.gz", "b.tar"}, Case{"/a/.hidden", ".hidden"},
                                   Case{"/a/plain", "plain"}, Case{"/a/..", ""}, Case{"/a/", ""},
                                   Case{"/a/\xff\xfe.json", ""}}) {
    EXPECT_EQ(path_file_stem_string(path), stem) << path;
  }
  // Each call hands out its own copy.
  std::vector<Json> builtins = builtin_animation_elements();
  builtins[0]["name"] = "changed";
  EXPECT_EQ(builtin_animation_elements()[0], kAnimationAppleDrop);
}

}  // namespace
}  // namespace vantor::library
