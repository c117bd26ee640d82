/*
 * Checks the argument schema that vantor_input_schema() builds, by taking it apart as JSON and
 * comparing key lists, limits and enums with literal values. The tests call the function anew and
 * work on their own copies, so they share no state and may run in any order. Where the written
 * form matters, a value goes through dump_compact first, because JSON equality alone treats 2 and
 * 2.0 as the same number.
 */
#include "tools/catalog/operate_input_schema.h"

#include "tools/catalog/written_keys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::tools::catalog {
namespace {

using testing::keys_in_written_order;

TEST(OperateInputSchema, TopLevelShapeAndPropertyOrder) {
  Json schema = vantor_input_schema();
  // Two separate calls have to give equal trees, so the result may not depend on an earlier call.
  EXPECT_EQ(schema, vantor_input_schema());
  EXPECT_EQ(keys_in_written_order(schema),
            (std::vector<std::string>{"additionalProperties", "description", "properties", "type"}));
  EXPECT_EQ(schema["additionalProperties"], true);
  // With no required list and additionalProperties true, the schema itself accepts an empty object
  // as well as unknown keys.
  EXPECT_FALSE(schema.contains("required"));
  EXPECT_EQ(keys_in_written_order(schema["properties"]),
            (std::vector<std::string>{
                "add_silence", "aspectRatio", "async_tts", "audio_setting", "count", "emotion",
                "generationMode", "imagePlanItems", "images", "input", "languageBoost", "pitch",
                "planConfirmed", "prefer_async_tts", "prefer_sync_tts", "prompt", "quality",
                "ratio", "referenceImages", "resolution", "responseFormat", "segments",
                "sequenceGoal", "sharedStyleGuide", "size", "speed", "title", "voiceId",
                "voice_setting", "waitForCompletion"}));
  // No property carries a default.
  for (const auto& [key, property] : schema["properties"].items()) {
    // Looks at top-level properties only; a default nested inside the segments items would not be
    // noticed here.
    EXPECT_FALSE(property.contains("default")) << key;
  }
}

TEST(OperateInputSchema, BoundsAndLimitsAsWritten) {
  Json p = vantor_input_schema()["properties"];
  Json segment = p["segments"]["items"]["properties"];
  struct Case {
    Json value;
    std::string_view text;
  };
  for (const auto& [value, text] : {
           Case{p["speed"]["minimum"], "0.5"},
           Case{p["speed"]["maximum"], "2.0"},
           Case{segment["speed"]["maximum"], "2.0"},
           Case{p["pitch"]["minimum"], "-12"},
           Case{segment["pitch"]["maximum"], "12"},
           Case{segment["pauseBeforeSeconds"]["minimum"], "0"},
           Case{segment["pauseAfterSeconds"]["maximum"], "10"},
           Case{p["count"]["minimum"], "1"},
           Case{p["count"]["maximum"], "6"},
           Case{p["segments"]["maxItems"], "50"},
           Case{p["imagePlanItems"]["maxItems"], "6"},
           Case{p["referenceImages"]["maxItems"], "5"},
           Case{p["images"]["maxItems"], "5"},
       }) {
    // Comparing text pins the number type too: a maximum stored as integer 2 would be written "2"
    // and fail against "2.0". A misspelt or removed key also fails, since operator[] on a mutable
    // Json inserts null, which is written "null".
    EXPECT_EQ(dump_compact(value), text);
  }
}

TEST(OperateInputSchema, NestedObjectsAndAliases) {
  Json p = vantor_input_schema()["properties"];
  Json segments = p["segments"]["items"];
  EXPECT_EQ(dump_compact(segments["required"]), R"(["input"])");
  EXPECT_EQ(segments["additionalProperties"], true);
  // The nested voice_setting has no description while the top-level one has, so the two can't be
  // built from one identical block.
  EXPECT_FALSE(segments["properties"]["voice_setting"].contains("description"));
  EXPECT_FALSE(segments["properties"].contains("audio_setting"));
  EXPECT_EQ(p["voice_setting"]["description"], "Optional native MiniMax voice_setting passthrough.");
  EXPECT_FALSE(p["voice_setting"].contains("properties"));

  Json plan_item = p["imagePlanItems"]["items"];
  // Plan items are closed to unknown keys, unlike segments, which accept extra ones.
  EXPECT_EQ(plan_item["additionalProperties"], false);
  EXPECT_FALSE(plan_item.contains("required"));
  EXPECT_EQ(keys_in_written_order(plan_item["properties"]),
            (std::vector<std::string>{"compiledPrompt", "copy", "prompt", "title"}));
  EXPECT_FALSE(p["imagePlanItems"].contains("description"));

  const Json emotions = Json::array({"happy", "sad", "angry", "fearful", "disgusted", "surprised",
                                     "calm", "fluent", "whipser", "whisper"});
  // JSON arrays compare element by element, so reordering the enum fails as surely as changing a
  // value.
  EXPECT_EQ(p["emotion"]["enum"], emotions);
  EXPECT_EQ(segments["properties"]["emotion"]["enum"], emotions);

  // Aliases share everything but the description with the property they stand for.
  for (auto [alias, original] : {std::pair{"ratio", "aspectRatio"}, {"images", "referenceImages"}}) {
    // These are copies, so the erasures below leave p intact for the checks after the loop.
    Json a = p[alias], o = p[original];
    // Has to come before the erasures: afterwards both lookups would insert null and compare
    // equal.
    EXPECT_NE(a["description"], o["description"]) << alias;
    a.erase("description");
    o.erase("description");
    EXPECT_EQ(a, o) << alias;
  }
  EXPECT_EQ(dump_compact(p["aspectRatio"]["enum"]), R"(["1:1","3:4","4:3","9:16","16:9"])");
  EXPECT_EQ(dump_compact(p["resolution"]["enum"]), R"(["auto","1K","2K","4K"])");
  // Only the number of values is held here and for size; replacing one value by another would
  // still pass.
  EXPECT_EQ(p["quality"]["enum"].size(), 3u);
  EXPECT_EQ(p["size"]["enum"].size(), 8u);
  EXPECT_EQ(dump_compact(p["generationMode"]["enum"]),
            R"(["text-to-image","reference-guided","image-to-image","text-to-video",)"
            R"("first-last-frame","continuation"])");
}

}  // namespace
}  // namespace vantor::tools::catalog
