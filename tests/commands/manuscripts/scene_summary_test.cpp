#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manuscripts/scene/motion_generation.h"
#include "manuscripts/scene/scene_context.h"

namespace vantor::manuscripts {
namespace {

TEST(SceneSummaries, CountsArraysAndCopiesTheListedKeysOnly) {
  EXPECT_EQ(scene::remotion_scene_summary({{"entities", {1, 2, 3}}, {"overlays", {{"a", 1}}}, {"startFrame", "5"}}),
            (Json{{"assetId", nullptr},
                  {"clipId", nullptr},
                  {"durationInFrames", 0},
                  {"entityCount", 3},
                  {"id", nullptr},
                  {"overlayCount", 0},
                  {"overlayTitle", nullptr},
                  {"startFrame", "5"}}));
  EXPECT_EQ(scene::remotion_scene_summary(Json("x"))["entityCount"], 0);
  EXPECT_EQ(scene::remotion_asset_summary({{"id", "a"}, {"absolutePath", "/p"}, {"thumbnailUrl", "t"}, {"kind", 3}}),
            (Json{{"durationMs", nullptr},
                  {"id", "a"},
                  {"kind", 3},
                  {"metadata", nullptr},
                  {"mimeType", nullptr},
                  {"src", nullptr},
                  {"title", nullptr}}));
}

TEST(SceneSummaries, MotionSourcesAreExactMediaItemsOfTheSelection) {
  const std::vector<Json> items = {{{"type", "media"}, {"id", "m1"}},
                                   {{"type", "text"}, {"id", "t1"}},
                                   {{"type", "Media"}, {"id", "m2"}},
                                   {{"type", "media"}, {"id", 7}}};
  const auto ids_of = [](const std::vector<Json>& chosen) {
    std::vector<Json> ids;
    for (const Json& item : chosen) ids.push_back(item["id"]);
    return ids;
  };
  EXPECT_EQ(ids_of(select_motion_source_items(items, {})), (std::vector<Json>{"m1", Json(7)}));
  EXPECT_EQ(ids_of(select_motion_source_items(items, {"t1", "m1"})), (std::vector<Json>{"m1"}));
  EXPECT_TRUE(select_motion_source_items(items, {"7"}).empty());
}

}  // namespace
}  // namespace vantor::manuscripts
