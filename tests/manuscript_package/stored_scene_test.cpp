/*
 * Checks how a stored video scene document is completed from the data around it: package assets,
 * an optional editor project and the clip list of a timeline summary. The first tests run the
 * whole normalisation and look at the base media, the recipe and the render settings it derives,
 * and at which stored values it leaves alone. The last two call the steps for the primary scene's
 * source, asset paths and source ids on their own. Base media and recipe depend on the same source
 * ids, so a change to how ids are collected shows up in both.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manuscript_package/remotion_scene.h"

namespace vantor::manuscript_package {
namespace {

// Taking a vector makes "clips" an array for any number of clips, with no dependence on how the
// JSON library reads nested braces.
Json stored_scene_clips(const std::vector<Json>& clips) { return Json{{"clips", Json(clips)}}; }

// The ids "a", " a " and "b" are trimmed and reduced to a and b for the base media, while the
// concat step keeps one entry per clip: a, a, b. The disabled clip gets no trim step but still
// appears in the concat. The clip total is 1000 - 200 = 800, because the fractional 2.5 adds
// nothing to it, although the trim step copies it unchanged.
TEST(StoredSceneNormalisation, DerivesBaseMediaAndRecipeFromTheTimeline) {
  const Json summary = stored_scene_clips(std::vector<Json>{{{"assetId", "a"}, {"durationMs", 1000}, {"trimInMs", 5}},
                                           {{"assetId", " a "}, {"durationMs", -200}, {"enabled", false}},
                                           {{"assetId", "b"}, {"durationMs", 2.5}}});
  // Both assets carry the id "a", but the first also has an assetId key holding null, and that key
  // is the one compared. The second asset therefore supplies the path, trimmed.
  const Json assets = {{"items",
                        {{{"assetId", nullptr}, {"id", "a"}, {"absolutePath", "/wrong.mp4"}},
                         {{"id", "a"}, {"kind", "video"}, {"mediaPath", " /a.mp4 "}}}}};
  const Json stored = {{"render", {{"codec", "h264"}}}, {"renderMode", "motion-layer"}, {"scenes", Json::array({{{"id", "s"}}})}};
  const Json scene =
      normalize_video_remotion_scene("Title", {{"updatedAt", "u1"}}, assets, stored, std::nullopt, summary);

  EXPECT_EQ(scene["version"], 2);
  EXPECT_EQ(scene["width"], 1080);
  EXPECT_EQ(scene["durationInFrames"], 90);
  // Stored render settings are kept as they are, even though the mode is motion-layer. The recipe
  // holds a second copy of them as previousRender.
  EXPECT_EQ(scene["render"], stored["render"]);
  const Json& media = scene["baseMedia"];
  EXPECT_EQ(media["sourceAssetIds"], (Json{"a", "b"}));
  EXPECT_EQ(media["outputPath"], "/a.mp4") << "an asset whose assetId is null does not match by id";
  EXPECT_EQ(media["status"], "ready");
  EXPECT_EQ(media["durationMs"], 800) << "no stored length: the clip total, disabled and negative clips counted";
  EXPECT_TRUE(media["width"].is_null()) << "copied from the stored document, which had none";
  EXPECT_EQ(media["updatedAt"], "u1");
  const Json& recipe = scene["ffmpegRecipe"];
  EXPECT_EQ(recipe["operations"],
            (Json{{{"assetId", "a"}, {"durationMs", 1000}, {"trimInMs", 5}, {"trimOutMs", nullptr}, {"type", "trim"}},
                  {{"assetId", "b"}, {"durationMs", 2.5}, {"trimInMs", nullptr}, {"trimOutMs", nullptr}, {"type", "trim"}},
                  {{"assetIds", {"a", "a", "b"}}, {"type", "concat"}}}));
  EXPECT_EQ(recipe["summary"], "Migrated from legacy timeline clip order.");
  EXPECT_EQ(recipe["source"], "timeline");
  EXPECT_EQ(recipe["migratedFromLegacy"], true);
  EXPECT_EQ(recipe["previousRender"], stored["render"]);
  // The value differs from run to run, so only its type can be checked.
  EXPECT_TRUE(recipe["derivedAt"].is_number_integer());
  // The stored scene had only an id. It receives the derived path and kind because it had no
  // source of its own.
  EXPECT_EQ(scene["scenes"][0]["src"], "/a.mp4");
  EXPECT_EQ(scene["scenes"][0]["assetKind"], "video");
}

TEST(StoredSceneNormalisation, MissingRenderFollowsTheStoredModeAndLengthsFallBack) {
  // No document length: the clip total (negative totals count as 0).
  const Json without_length = normalize_video_remotion_scene(
      "T", Json::object(), Json::object(), Json{{"durationInFrames", nullptr}, {"renderMode", "motion-layer"}},
      std::nullopt, stored_scene_clips(std::vector<Json>{{{"durationMs", 1000}}, {{"durationMs", -200}}}));
  EXPECT_EQ(without_length["baseMedia"]["durationMs"], 800);
  // With no stored render settings, the codec follows from the motion-layer mode.
  EXPECT_EQ(without_length["render"]["codec"], "prores");
  EXPECT_TRUE(without_length["durationInFrames"].is_null()) << "a present key stays whatever it holds";

  // A rate of 0 or 29.97 is not used for the conversion. The length is worked out at 30 frames a
  // second, so 45 frames give 1500 ms, while the document keeps the rate it was stored with.
  for (const Json& fps : {Json(0), Json(29.97)}) {
    const Json scene = normalize_video_remotion_scene("T", Json::object(), Json::object(),
                                                      Json{{"durationInFrames", 45}, {"fps", fps}}, std::nullopt,
                                                      Json::object());
    EXPECT_EQ(scene["baseMedia"]["durationMs"], 1500) << fps.dump();
    EXPECT_EQ(scene["fps"], fps);
    EXPECT_EQ(scene["baseMedia"]["status"], "missing");
  }
}

// Only the project's item of type "media" contributes a source id. The motion item's "m" is passed
// over.
TEST(StoredSceneNormalisation, EditorProjectSuppliesIdsAndStoredValuesStay) {
  const Json project = {{"items", {{{"type", "motion"}, {"assetId", "m"}}, {{"type", "media"}, {"assetId", "v1"}}}}};
  const Json assets = {{"items", {{{"id", "v1"}}, {{"id", "img"}, {"kind", "image"}, {"src", "/i.png"}}}}};
  const Json scene =
      normalize_video_remotion_scene("T", Json::object(), assets,
                                     Json{{"scenes", Json::array({{{"src", "/own.mp4"}}})}}, project, Json::object());
  EXPECT_EQ(scene["baseMedia"]["sourceAssetIds"], (Json{"v1"}));
  EXPECT_EQ(scene["baseMedia"]["outputPath"], "/own.mp4") << "a matched asset without a path falls to the scene";
  EXPECT_EQ(scene["ffmpegRecipe"]["summary"], "Migrated from legacy editor project without explicit clip operations.");
  EXPECT_EQ(scene["ffmpegRecipe"]["source"], "editor_or_timeline");

  // Without source ids the first video or image asset is taken, by kind or by its file.
  const Json by_kind = normalize_video_remotion_scene(
      "T", Json::object(), {{"items", {{{"kind", "Video"}, {"src", "/x.mp4"}}, {{"src", "/y.mov"}}}}}, Json::object(),
      std::nullopt, Json::object());
  // The first asset is skipped because its kind is "Video" with a capital V, and its .mp4 name
  // does not make up for that. The second has no kind, so its file name decides.
  EXPECT_EQ(by_kind["baseMedia"]["outputPath"], "/y.mov");
  EXPECT_EQ(by_kind["ffmpegRecipe"]["summary"], "Migrated from legacy package without explicit clip operations.");

  // A key that is present blocks derivation even when it holds null or a number. The version is
  // the exception: 7 is overwritten with 2.
  const Json kept = normalize_video_remotion_scene("T", Json::object(), Json::object(),
                                                   Json{{"baseMedia", nullptr}, {"ffmpegRecipe", 1}, {"version", 7}},
                                                   std::nullopt, Json::object());
  EXPECT_TRUE(kept["baseMedia"].is_null());
  EXPECT_EQ(kept["ffmpegRecipe"], 1);
  EXPECT_EQ(kept["version"], 2);
}

// The path is filled in only when the first scene is an object without a usable text source and
// the base media has a path that is not blank. A src of 3 counts as no source and is replaced, and
// assetKind is set along with it. A scene with its own src gets neither key.
TEST(StoredSceneNormalisation, PrimarySceneTakesTheBaseMediaOnlyWhenItHasNoSource) {
  struct Case {
    Json document;
    Json first_scene;
  };
  for (const auto& [document, first_scene] : std::vector<Case>{
           {{{"baseMedia", {{"outputPath", " /m.mp4 "}}}, {"scenes", {{{"src", 3}}}}},
            {{"assetKind", "video"}, {"src", "/m.mp4"}}},
           {{{"baseMedia", {{"outputPath", "/m.mp4"}}}, {"scenes", {{{"src", "/s.mp4"}}}}}, {{"src", "/s.mp4"}}},
           {{{"baseMedia", {{"outputPath", " "}}}, {"scenes", {Json::object()}}}, Json::object()},
           {{{"baseMedia", {{"outputPath", "/m.mp4"}}}, {"scenes", {"text"}}}, "text"}}) {
    // The function edits the document in place, so it works on a copy and the original stays
    // available for the failure message.
    Json changed = document;
    attach_base_media_to_primary_scene(changed);
    EXPECT_EQ(changed["scenes"][0], first_scene) << document.dump();
  }
}

TEST(StoredSceneNormalisation, AssetPathsAndSourceIds) {
  // A blank path and one that is not text are passed over. The next usable key wins, trimmed, so
  // previewUrl comes before src here.
  EXPECT_EQ(asset_path_from_record({{"absolutePath", " "}, {"mediaPath", 3}, {"previewUrl", " p "}, {"src", "s"}}), "p");
  EXPECT_FALSE(asset_path_from_record(Json("x")));
  // Blank and numeric ids are dropped, and the project item typed "Media" adds none either, since
  // the type is matched with its case.
  EXPECT_EQ(legacy_source_asset_ids(stored_scene_clips(std::vector<Json>{{{"assetId", " "}}, {{"assetId", 5}}}),
                                    Json{{"items", {{{"type", "Media"}, {"assetId", "no"}}}}}),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace vantor::manuscript_package
