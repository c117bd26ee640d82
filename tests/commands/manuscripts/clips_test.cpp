#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manuscripts/clips_world.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "helpers/json_files.h"
#include "manuscripts/editor/timeline_clips.h"
#include "manuscripts/package_assets.h"
#include "persistence/store_reads.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

store::MediaAssetRecord clips_asset(std::string id, std::optional<std::string> mime,
                             std::optional<std::string> absolute = std::nullopt,
                             std::optional<std::string> relative = std::nullopt) {
  return test_world::clips_media_asset(std::move(id), std::move(mime), std::move(absolute), std::move(relative));
}

Json clips_clip(Json metadata, Json mime = nullptr) {
  return Json{{"media_references", {{"DEFAULT_MEDIA", {{"metadata", {{"mimeType", mime}}}}}}},
              {"metadata", std::move(metadata)}};
}

TEST(ClipsTimelineValues, AssetClipsTakeKindDurationAndTargetFromTheAsset) {
  struct Case {
    std::optional<std::string> mime;
    std::optional<std::int64_t> duration;
    std::string kind;
    std::int64_t expected;
    std::string track;
  };
  for (const Case& c : std::vector<Case>{{"audio/mpeg", std::nullopt, "audio", 4000, "A1"},
                                         {"video/mp4", 300, "video", 1000, "V1"},
                                         {"image/png", std::nullopt, "image", 500, "V1"},
                                         {std::nullopt, std::nullopt, "image", 500, "V1"},
                                         {"AUDIO/MPEG", std::nullopt, "image", 500, "V1"},
                                         {"audio", std::nullopt, "image", 500, "V1"},
                                         {"image/png", 700, "image", 700, "V1"},
                                         {"video/mp4", 0, "video", 4000, "V1"},
                                         {"video/mp4", -5, "video", 4000, "V1"}}) {
    const store::MediaAssetRecord asset = clips_asset("a1", c.mime, std::nullopt, "media/a.bin");
    Json clip = build_timeline_clip_from_asset(asset, 3, c.duration);
    const std::string label = c.mime.value_or("none");
    EXPECT_EQ(clip["metadata"]["assetKind"], c.kind) << label;
    EXPECT_EQ(clip["metadata"]["durationMs"], c.expected) << label;
    EXPECT_EQ(default_track_name_for_asset(asset), c.track) << label;
    EXPECT_EQ(clip["media_references"]["DEFAULT_MEDIA"]["metadata"]["mimeType"],
              c.mime ? Json(*c.mime) : Json(nullptr))
        << label;
  }
  store::MediaAssetRecord asset = clips_asset("a1", "video/mp4", "/abs/a.mp4", "media/a.mp4");
  Json clip = build_timeline_clip_from_asset(asset, 2, std::nullopt);
  EXPECT_EQ(clip["name"], "a1");
  EXPECT_EQ(clip["media_references"]["DEFAULT_MEDIA"]["target_url"], "/abs/a.mp4");
  EXPECT_EQ(clip["metadata"]["order"], 2);
  EXPECT_EQ(clip["metadata"]["source"], "media-library");
  EXPECT_TRUE(clip["metadata"]["clipId"].get<std::string>().starts_with("clip_pkg-"));
  EXPECT_EQ(clip["source_range"], nullptr);
  asset.title = "";
  EXPECT_EQ(build_timeline_clip_from_asset(asset, 0, std::nullopt)["name"], "");
  EXPECT_EQ(build_timeline_clip_from_asset(clips_asset("b", "video/mp4"), 0, std::nullopt)["media_references"]
                                          ["DEFAULT_MEDIA"]["target_url"],
            "");
}

TEST(ClipsTimelineValues, TextAndSubtitleClipsNameTrimAndFloorTheirDurations) {
  Json text = build_timeline_text_clip(0, "  Hello \n", 100);
  EXPECT_EQ(text["name"], "Hello");
  EXPECT_EQ(text["metadata"]["durationMs"], 600);
  EXPECT_EQ(text["metadata"]["assetKind"], "text");
  EXPECT_EQ(text["metadata"]["assetId"], nullptr);
  EXPECT_EQ(text["metadata"]["textStyle"]["fontSize"], 42);
  EXPECT_FALSE(text["metadata"].contains("subtitleStyle"));
  EXPECT_EQ(text["media_references"]["DEFAULT_MEDIA"]["metadata"]["mimeType"], "text/plain");
  EXPECT_EQ(build_timeline_text_clip(0, " ", std::nullopt)["name"], "文本 1");
  EXPECT_EQ(build_timeline_text_clip(4, "", std::nullopt)["metadata"]["durationMs"], 2500);

  Json subtitle = build_timeline_subtitle_clip(0, "", 100);
  EXPECT_EQ(subtitle["name"], "字幕 1");
  EXPECT_EQ(subtitle["metadata"]["durationMs"], 500);
  EXPECT_EQ(subtitle["metadata"]["source"], "subtitle-editor");
  EXPECT_EQ(subtitle["metadata"]["subtitleStyle"].size(), 13U);
  EXPECT_EQ(build_timeline_subtitle_clip(1, "x", std::nullopt)["metadata"]["durationMs"], 2000);
  // Both read back with the 1000 ms minimum of their kinds.
  EXPECT_EQ(timeline_clip_duration_ms(text), 1000);
  EXPECT_EQ(timeline_clip_duration_ms(subtitle), 1000);
}

TEST(ClipsTimelineValues, ExistingClipsReadKindAndDurationLeniently) {
  struct Case {
    Json clip;
    std::string kind;
    std::int64_t duration;
  };
  for (const Case& c : std::vector<Case>{
           {clips_clip({{"durationMs", 1500.5}}), "video", 4000},
           {clips_clip({{"durationMs", "1500"}}), "video", 4000},
           {clips_clip({{"durationMs", 1500.5}}, "image/png"), "image", 500},
           {clips_clip({{"durationMs", -10}}), "video", 1000},
           {clips_clip({{"assetKind", "Image"}, {"durationMs", 300}}), "Image", 500},
           {clips_clip({{"assetKind", ""}}, "audio/wav"), "", 4000},
           {clips_clip(Json::object(), "audio/wav"), "audio", 4000},
           {clips_clip({{"durationMs", 2500}}, 5), "video", 2500},
           {Json("not a clip"), "video", 4000}}) {
    EXPECT_EQ(timeline_clip_asset_kind(c.clip), c.kind) << c.clip.dump();
    EXPECT_EQ(timeline_clip_duration_ms(c.clip), c.duration) << c.clip.dump();
  }
  EXPECT_EQ(min_clip_duration_ms_for_asset_kind("iMaGe"), 500);
  EXPECT_EQ(min_clip_duration_ms_for_asset_kind("text"), 1000);
}

TEST(ClipsTimelineValues, SplitKeepsMinimumsAndMovesTheTrimOfTheRightPart) {
  struct Case {
    Json metadata;
    double ratio;
    std::int64_t left, right, right_trim;
  };
  for (const Case& c : std::vector<Case>{
           {{{"durationMs", 4000}, {"trimInMs", 250}}, 0.5, 2000, 2000, 2250},
           {{{"durationMs", 1200}}, 0.1, 1000, 1000, 1000},
           {{{"durationMs", 4000}, {"trimInMs", 1.5}}, 0.25, 1000, 3000, 1000},
           {{{"assetKind", "image"}, {"durationMs", 600}}, 0.5, 500, 500, 500}}) {
    Json clip = clips_clip(c.metadata);
    auto [left, right] = split_timeline_clip_value(clip, "left-id", c.ratio);
    EXPECT_EQ(left["metadata"]["clipId"], "left-id") << c.metadata.dump();
    EXPECT_EQ(left["metadata"]["durationMs"], c.left) << c.metadata.dump();
    EXPECT_EQ(right["metadata"]["durationMs"], c.right) << c.metadata.dump();
    EXPECT_EQ(right["metadata"]["trimInMs"], c.right_trim) << c.metadata.dump();
    EXPECT_NE(right["metadata"]["clipId"], "left-id");
    EXPECT_EQ(left["metadata"].value("trimInMs", Json()), c.metadata.value("trimInMs", Json()));
  }
  Json odd = Json{{"metadata", "x"}, {"name", "n"}};
  auto [left, right] = split_timeline_clip_value(odd, "id", 0.5);
  EXPECT_EQ(left, odd);
  EXPECT_EQ(right, odd);
}

TEST(ClipsTimelineValues, ClipIdsMadeTogetherDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    ids.insert(build_timeline_text_clip(0, "", std::nullopt)["metadata"]["clipId"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 200U);
}

struct ClipsAssetWorld : ManuscriptsWorld {
  fs::path package(const std::string& kind, const std::string& name) {
    auto created = call("manuscripts:create-file", {{"kind", kind}, {"name", name}, {"title", "T"}});
    EXPECT_TRUE(created) << created.error();
    return root() / name;
  }
};

TEST(ClipsPackageAssets, AssetListItemsAreRebuiltInPlace) {
  ClipsAssetWorld w;
  const fs::path folder = w.root() / "loose";
  fs::create_directories(folder);
  store::MediaAssetRecord first = clips_asset("m1", "image/png", std::nullopt, "media/a.png");
  ASSERT_TRUE(ensure_package_asset_entry(folder, first));
  ASSERT_TRUE(ensure_package_asset_entry(folder, clips_asset("m2", "video/mp4", "/v.mp4", "media/v.mp4")));
  ASSERT_TRUE(ensure_package_asset_entry(folder, first, " image ", " Hero ", "  "));
  Json items = helpers::read_json_value_or(folder / "assets.json", nullptr)["items"];
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0]["assetId"], "m1");
  EXPECT_EQ(items[0]["label"], "Hero");
  EXPECT_EQ(items[0]["kind"], "image");
  EXPECT_FALSE(items[0].contains("role"));
  EXPECT_EQ(items[0]["mediaPath"], "media/a.png");
  EXPECT_EQ(items[1]["mediaPath"], "/v.mp4");
  ASSERT_TRUE(ensure_package_asset_entry(folder, first));
  items = helpers::read_json_value_or(folder / "assets.json", nullptr)["items"];
  EXPECT_FALSE(items[0].contains("label"));
  // No editor project was there, so none is made.
  EXPECT_FALSE(fs::exists(folder / "editor.project.json"));

  for (const std::string broken : {"[1]", "{\"other\": 1}", "{\"items\": {}}"}) {
    w.write("loose/assets.json", broken);
    auto result = ensure_package_asset_entry(folder, first);
    ASSERT_FALSE(result) << broken;
    EXPECT_EQ(result.error().message(), "Package assets items missing");
    EXPECT_EQ(ManuscriptsWorld::read(folder / "assets.json"), broken);
  }
}

TEST(ClipsPackageAssets, EditorProjectGetsTheAssetMirrored) {
  ClipsAssetWorld w;
  const fs::path folder = w.package("audio", "talk");
  ASSERT_TRUE(ensure_package_asset_entry(folder, clips_asset("m1", std::nullopt)));
  ASSERT_TRUE(ensure_package_asset_entry(folder, clips_asset("m2", "audio/wav", std::nullopt, "media/s.wav")));
  Json assets = helpers::read_json_value_or(folder / "editor.project.json", nullptr)["assets"];
  ASSERT_EQ(assets.size(), 2U);
  EXPECT_EQ(assets[0]["src"], "");
  EXPECT_EQ(assets[0]["title"], "m1");
  EXPECT_EQ(assets[0]["kind"], "video");
  EXPECT_EQ(assets[1]["kind"], "audio");
  EXPECT_EQ(assets[1]["src"], "media/s.wav");
  EXPECT_EQ(assets[1]["durationMs"], nullptr);
}

TEST(ClipsPackageAssets, FirstVideoOrImageBecomesTheSceneBaseMedia) {
  ClipsAssetWorld w;
  const fs::path folder = w.package("video", "vid");
  auto scene = [&] { return helpers::read_json_value_or(folder / "remotion.scene.json", nullptr); };
  Json before = scene();
  ASSERT_TRUE(ensure_package_asset_entry(folder, clips_asset("voice", "audio/mpeg", "/a.mp3")));
  EXPECT_EQ(scene(), before);

  ASSERT_TRUE(ensure_package_asset_entry(folder, clips_asset("pic", "image/png", "/p.png")));
  Json after = scene();
  EXPECT_EQ(after["baseMedia"]["outputPath"], "/p.png");
  EXPECT_EQ(after["baseMedia"]["status"], "ready");
  EXPECT_EQ(after["baseMedia"]["sourceAssetIds"], Json::array({"pic"}));
  EXPECT_EQ(after["version"], 2);
  EXPECT_EQ(after["renderMode"], "full");
  EXPECT_EQ(helpers::read_json_value_or(folder / "remotion.input-props.json", nullptr)["composition"], after);

  ASSERT_TRUE(ensure_package_asset_entry(folder, clips_asset("late", "video/mp4", "/late.mp4")));
  EXPECT_EQ(scene()["baseMedia"]["outputPath"], "/p.png");

  // An empty scene list gets its first scene, as long as the whole scene.
  knowledge::IngestAppWorld::write(folder / "remotion.scene.json", R"({"durationInFrames": 120, "scenes": []})");
  ASSERT_TRUE(ensure_package_asset_entry(folder, clips_asset("v", std::nullopt)));
  after = scene();
  ASSERT_EQ(after["scenes"].size(), 1U);
  EXPECT_EQ(after["scenes"][0]["id"], "scene-1");
  EXPECT_EQ(after["scenes"][0]["durationInFrames"], 120);
  EXPECT_EQ(after["scenes"][0]["assetKind"], "video");
  EXPECT_EQ(after["baseMedia"]["outputPath"], "");
}

TEST(ClipsPackageAssets, BoundAssetsResolveCoverAndImagesInOrder) {
  ClipsAssetWorld w;
  const fs::path folder = w.package("post", "card");
  store::MediaAssetRecord a = clips_asset("a", "image/png", "/pics/a b.png");
  a.title = "  ";
  store::MediaAssetRecord b = clips_asset("b", "image/png");
  b.preview_url = " http://x/b.png ";
  b.title = " Bee ";
  store::MediaAssetRecord bare = clips_asset("bare", "image/png", "  ");
  ASSERT_TRUE(persistence::append_media_assets(*w.world.state, {a, b, bare}));
  knowledge::IngestAppWorld::write(folder / "cover.json", R"({"assetId": " b "})");
  knowledge::IngestAppWorld::write(
      folder / "images.json",
      R"({"items": [{"assetId": "a"}, {"assetId": "bare"}, {"assetId": 3}, {"assetId": "b"}, {"assetId": "a"}, {"assetId": "none"}]})");
  auto bound = collect_package_bound_assets(*w.world.state, folder);
  ASSERT_TRUE(bound) << bound.error();
  ASSERT_TRUE(bound->cover);
  EXPECT_EQ(bound->cover->url, "http://x/b.png");
  EXPECT_EQ(bound->cover->title, "Bee");
  EXPECT_EQ(bound->cover->role, "cover");
  std::vector<std::string> ids;
  for (const auto& image : bound->images) ids.push_back(image.asset_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(bound->images[0].title, "a");
  EXPECT_EQ(bound->images[0].url, "file:///pics/a%20b.png");
  EXPECT_EQ(bound->images[0].role, "image");
  EXPECT_FALSE(asset_prompt_url(bare));
}

}  // namespace
}  // namespace vantor::manuscripts
