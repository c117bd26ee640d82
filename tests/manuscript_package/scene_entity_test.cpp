/*
 * Checks the normalisers that turn loosely shaped scene data (entities, their animations, overlays
 * and transitions) into records with a fixed set of keys. Each test feeds in JSON with odd types,
 * missing keys or out-of-range frames and compares the result with literal values, so the defaults
 * and clamps are pinned here as numbers. The entity tests share one constant context, while
 * animations, overlays and transitions are also normalised directly, without an entity around
 * them. The tests keep no state between them and can run in any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manuscript_package/scene_vocabulary.h"

namespace vantor::manuscript_package {
namespace {

// The base media is landscape and the composition portrait, with the same two numbers swapped. A
// reference size of 1920 by 1080 or 1080 by 1920 therefore shows which of the two an entity was
// measured against.
const SceneEntityContext kSceneEntity90{.scene_frames = 90,
                                        .base_media_width = 1920,
                                        .base_media_height = 1080,
                                        .composition_width = 1080,
                                        .composition_height = 1920};

// Null, a number, a string and an empty object all have to end in the same defaults, so a caller
// gets a complete entity even from unusable input. The expected object holds 30 keys, and "id" is
// the thirty-first.
TEST(SceneEntityNormalisation, AnyValueGivesTheFlatEntityOfThirtyOneKeys) {
  for (const Json& input : {Json(nullptr), Json(7), Json("x"), Json::object()}) {
    const Json entity = normalize_ai_scene_entity(input, kSceneEntity90);
    ASSERT_EQ(entity.size(), 31u) << input.dump();
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // id is left open.
    EXPECT_EQ(entity["id"].get<std::string>().rfind("entity-", 0), 0u);
    const Json expected_rest = {{"align", nullptr},          {"animations", Json::array()},
                                {"borderRadius", nullptr},   {"children", Json::array()},
                                {"color", nullptr},          {"durationInFrames", 90},
                                {"fill", nullptr},           {"fontSize", nullptr},
                                {"fontWeight", nullptr},     {"height", 180},
                                {"lineHeight", nullptr},     {"opacity", 1},
                                {"positionMode", "canvas-space"}, {"radius", nullptr},
                                {"referenceHeight", 1920},   {"referenceWidth", 1080},
                                {"rotation", 0},             {"scale", 1},
                                {"shape", "rect"},           {"src", nullptr},
                                {"startFrame", 0},           {"stroke", nullptr},
                                {"strokeWidth", nullptr},    {"svgMarkup", nullptr},
                                {"text", nullptr},           {"type", "text"},
                                {"visible", true},           {"width", 320},
                                {"x", 0},                    {"y", 0}};
    // With the id taken out of a copy, the remainder can be compared as a whole, which also
    // catches an extra or renamed key.
    Json rest = entity;
    rest.erase("id");
    EXPECT_EQ(rest, expected_rest) << input.dump();
  }
}

// The start is held within 0 to 89 and the length within 1 to 90 minus the start, so an entity
// keeps at least one frame inside the scene. A start of 200 with length 50 becomes 89 and 1, and a
// start of 30 without a length runs for the remaining 60. The floats 15.0 and 45.0 are not taken
// as frame numbers although they are whole, so that row gets the defaults 0 and 90.
TEST(SceneEntityNormalisation, FrameWindowIsClampedIntoTheScene) {
  struct Case {
    Json start, duration;
    std::int64_t start_frame, frames;
  };
  for (const auto& [start, duration, start_frame, frames] :
       std::vector<Case>{{nullptr, nullptr, 0, 90},
                         {30, nullptr, 30, 60},
                         {200, 50, 89, 1},
                         {-10, 0, 0, 1},
                         {0, -5, 0, 1},
                         {15.0, 45.0, 0, 90}}) {
    Json input = Json::object();
    // A null in the table stands for a key that is left out of the input, not for a key holding
    // null.
    if (!start.is_null()) input["startFrame"] = start;
    if (!duration.is_null()) input["durationInFrames"] = duration;
    const Json entity = normalize_ai_scene_entity(input, kSceneEntity90);
    EXPECT_EQ(entity["startFrame"], start_frame) << input.dump();
    EXPECT_EQ(entity["durationInFrames"], frames) << input.dump();
  }
}

TEST(SceneEntityNormalisation, EntityKeysHideStyleKeysAndSpellingsFold) {
  const Json entity = normalize_ai_scene_entity(
      {{"x", nullptr},
       {"content", "hello"},
       {"svg", "<svg/>"},
       {"name", "dropped"},
       {"children", {{{"kind", "nested"}}}},
       {"style", {{"x", 40}, {"width", "50%"}, {"color", "#f00"}, {"visible", false}, {"positionMode", " Video "}}}},
      kSceneEntity90);
  // A key present on the entity wins over the style even when it holds null, so the style's 40
  // does not come through. Width and color are absent from the entity and are therefore read from
  // the style.
  EXPECT_TRUE(entity["x"].is_null());
  EXPECT_EQ(entity["width"], "50%");
  EXPECT_EQ(entity["color"], "#f00");
  EXPECT_EQ(entity["visible"], true) << "visible is not read from the style";
  EXPECT_EQ(entity["text"], "hello");
  EXPECT_EQ(entity["svgMarkup"], "<svg/>");
  // Children are carried over as they are: the nested record keeps its single key and is not
  // filled up to a full entity.
  EXPECT_EQ(entity["children"], (Json{{{"kind", "nested"}}}));
  // The mode is trimmed and its case folded before it is matched, so " Video " counts as video.
  // That choice also switches the reference size from the composition to the base media.
  EXPECT_EQ(entity["positionMode"], "video-space");
  EXPECT_EQ(entity["referenceWidth"], 1920);
  EXPECT_EQ(entity["referenceHeight"], 1080);
  for (const char* gone : {"content", "svg", "name", "style"}) EXPECT_FALSE(entity.contains(gone)) << gone;

  // A non-text mode on the entity hides the style's.
  const Json hidden =
      normalize_ai_scene_entity({{"positionMode", 3}, {"style", {{"positionMode", "media"}}}}, kSceneEntity90);
  // The number 3 is no usable mode, yet it still blocks the style's "media", and the result is the
  // default mode with the composition's size.
  EXPECT_EQ(hidden["positionMode"], "canvas-space");
  EXPECT_EQ(hidden["referenceWidth"], 1080);
}

// An animation given in absolute positions is rewritten as offsets from where the entity comes to
// rest. The fall from 100 to 1500 puts the entity at y 1500, with floorY 0 and fromY 100 - 1500 =
// -1400. The plain bounce that follows, with its own toY of 900, does not move the entity.
TEST(SceneEntityNormalisation, AbsoluteFallMovesTheEntityOntoItsFloor) {
  const Json entity = normalize_ai_scene_entity(
      {{"y", 100},
       {"animations",
        {{{"id", "a"}, {"kind", "fall-bounce"}, {"fromY", 100}, {"toY", 1500}},
         {{"id", "b"}, {"kind", "bounce"}, {"fromY", 100}, {"toY", 900}}}}},
      kSceneEntity90);
  // The type is checked separately because the JSON library compares 1500 and 1500.0 as equal.
  ASSERT_TRUE(entity["y"].is_number_float());
  EXPECT_EQ(entity["y"].get<double>(), 1500.0);
  ASSERT_EQ(entity["animations"].size(), 2u);
  EXPECT_EQ(entity["animations"][0]["params"], (Json{{"floorY", 0.0}, {"fromY", -1400.0}}));

  // A y given as text cannot be compared with the fall's start, so it stays as written. Below it,
  // animations that are not an array become an empty one.
  const Json text_y = normalize_ai_scene_entity(
      {{"y", "10%"}, {"animations", {{{"kind", "fall"}, {"fromY", 100}, {"toY", 1500}}}}}, kSceneEntity90);
  EXPECT_EQ(text_y["y"], "10%");
  EXPECT_EQ(normalize_ai_scene_entity({{"animations", "x"}}, kSceneEntity90)["animations"], Json::array());
}

TEST(SceneEntityAnimation, FallsAreMadeRelativeAndWindowsClamped) {
  struct Case {
    const char* name;
    Json animation;
    // Empty for an entity without a numeric y, in which case there is no position to make a fall
    // relative to.
    std::optional<double> own_y;
    std::int64_t lifetime;
    Json params;
    std::int64_t from, frames;
  };
  // A start within a small distance of the entity's y counts as starting there. 959.5 against 960
  // gives floorY 0 and fromY 959.5 - 1500 = -540.5, while 958.5 is too far off, so both values are
  // only shifted by 960, to 540 and -1.5. A floor of 0.5 also gets the plain shift, to -959.5,
  // although that fall starts exactly at 960. For lengths, a value that is not a whole number is
  // passed over for the next key: 2.5 and "x" are skipped and durationFrames supplies 7.
  const std::vector<Case> cases = {
      {"absolute fall", {{"kind", "fall-bounce"}, {"fromY", 959.5}, {"toY", 1500}}, 960.0, 90,
       {{"floorY", 0.0}, {"fromY", -540.5}}, 0, 90},
      {"start off the entity", {{"kind", "fall-bounce"}, {"fromY", 958.5}, {"toY", 1500}}, 960.0, 90,
       {{"floorY", 540.0}, {"fromY", -1.5}}, 0, 90},
      {"floor near zero", {{"kind", "drop"}, {"fromY", 960}, {"floorY", 0.5}}, 960.0, 90,
       {{"floorY", -959.5}, {"fromY", 0.0}}, 0, 90},
      {"offsets kept", {{"kind", "fall-bounce"}, {"params", {{"fromY", -400}, {"floorY", 0}}}}, 960.0, 90,
       {{"floorY", 0}, {"fromY", -400}}, 0, 90},
      {"slide copies text", {{"kind", "from-top"}, {"fromY", "top"}, {"params", {1, 2}}}, std::nullopt, 90,
       {{"fromY", "top"}}, 0, 90},
      {"bounces win", {{"kind", "pop"}, {"bounces", 2}, {"bounceCount", 5}, {"decay", nullptr}}, std::nullopt, 90,
       {{"bounces", 2}, {"decay", nullptr}}, 0, 90},
      {"late start", {{"fromFrame", 100}}, std::nullopt, 90, Json::object(), 89, 1},
      {"fractional start", {{"fromFrame", 2.5}, {"durationInFrames", 0}}, std::nullopt, 90, Json::object(), 0, 1},
      {"short entity", {{"fromFrame", 2}}, std::nullopt, 5, Json::object(), 2, 3},
      {"falls through keys", {{"durationInFrames", 2.5}, {"frames", "x"}, {"durationFrames", 7}}, std::nullopt, 90,
       Json::object(), 0, 7},
  };
  for (const Case& c : cases) {
    const Json record = normalize_entity_animation(c.animation, c.own_y, c.own_y, c.lifetime);
    EXPECT_EQ(record["params"], c.params) << c.name;
    EXPECT_EQ(record["fromFrame"], c.from) << c.name;
    EXPECT_EQ(record["durationInFrames"], c.frames) << c.name;
    // The record has five keys whatever the input held, so parameters such as bounces have to be
    // looked up under "params".
    EXPECT_EQ(record.size(), 5u) << c.name;
  }
}

// An overlay reads its own keys before its style: the color stays "#000" although the style says
// "#fff", while fontSize is found only in the style. Starting at frame 30 of 90, the requested 500
// frames are cut to 60. The unknown key "extra" is dropped.
TEST(SceneOverlayAndTransition, FixedKeysDefaultsAndClamps) {
  const Json overlay = normalize_scene_overlay(
      {{"text", "Hi"}, {"color", "#000"}, {"position", {{"x", 1}}}, {"style", {{"fontSize", 64}, {"color", "#fff"}}},
       {"startFrame", 30}, {"durationInFrames", 500}, {"extra", 1}},
      90);
  EXPECT_EQ(overlay.size(), 10u);
  EXPECT_EQ(overlay["fontSize"], 64);
  EXPECT_EQ(overlay["color"], "#000");
  EXPECT_EQ(overlay["position"], (Json{{"x", 1}}));
  EXPECT_EQ(overlay["startFrame"], 30);
  EXPECT_EQ(overlay["durationInFrames"], 60);
  EXPECT_EQ(overlay["animation"], "fade-in");
  EXPECT_EQ(overlay["align"], "center");
  EXPECT_TRUE(overlay["backgroundColor"].is_null());

  // Ids and presentation are trimmed and the timing is lower-cased. A direction that is not
  // recognised, here "top", becomes null instead of failing the transition, and a length of -4 is
  // raised to 1.
  const auto transition = normalize_scene_transition({{"leftClipId", " a "},
                                                      {"rightClipId", "b"},
                                                      {"presentation", " wipe "},
                                                      {"timing", "Linear"},
                                                      {"direction", "top"},
                                                      {"durationInFrames", -4},
                                                      {"properties", nullptr}});
  ASSERT_TRUE(transition);
  EXPECT_EQ((*transition)["leftClipId"], "a");
  EXPECT_EQ((*transition)["presentation"], "wipe");
  EXPECT_EQ((*transition)["timing"], "linear");
  EXPECT_TRUE((*transition)["direction"].is_null());
  EXPECT_EQ((*transition)["durationInFrames"], 1);
  EXPECT_TRUE((*transition)["properties"].is_null());
  EXPECT_EQ((*transition)["type"], "crossfade");
  EXPECT_EQ(transition->size(), 13u);
  // A transition needs a clip on both sides. A right id that is left out, blank or not text gives
  // no transition at all, not one with a null id.
  for (const Json& right : {Json(nullptr), Json(" "), Json(3)}) {
    Json input = {{"leftClipId", "a"}};
    if (!right.is_null()) input["rightClipId"] = right;
    EXPECT_FALSE(normalize_scene_transition(input)) << input.dump();
  }
}

}  // namespace
}  // namespace vantor::manuscript_package
