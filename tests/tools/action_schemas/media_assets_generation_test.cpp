// The image, video and retalk input schemas: the image schema against a golden written
// from its property table, and all of them through the independent validator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema_oracle.h"
#include "tools/action_schemas/media_assets.h"

namespace vantor::tools::action_schemas {
namespace {

using oracle::schema_oracle_check;
using oracle::SchemaOracleCase;

// Makes count distinct names, ref-0.png, ref-1.png and so on, to probe array limits: 5 entries sit
// exactly on the maxItems of referenceImages and images, and 6 go one past it.
Json generation_strings(int count) {
  // Starting from an explicit array makes a count of zero give [] and not null.
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back("ref-" + std::to_string(i) + ".png");
  return list;
}

// The golden covers the entire schema, descriptions included, so any change to wording, bounds or
// enum order must be made here as well.
TEST(ImageGenerateInputSchema, EqualsTheGolden) {
  const Json golden = Json::parse(R"json({
    "type": "object",
    "additionalProperties": false,
    "required": ["prompt", "aspectRatio", "quality", "resolution"],
    "properties": {
      "aspectRatio": {"type": "string", "enum": ["1:1", "3:4", "4:3", "9:16", "16:9"],
        "description": "Required image output ratio. Supported values: 1:1 square, 3:4 portrait/Xiaohongshu card, 4:3 landscape, 9:16 vertical story, 16:9 wide. Pick one explicitly; do not leave it empty."},
      "count": {"type": "integer", "minimum": 1, "maximum": 6, "description": "Number of images to generate."},
      "generationMode": {"type": "string", "description": "Generation mode."},
      "imagePlanItems": {"type": "array", "maxItems": 6, "items": {"type": "object", "additionalProperties": false,
        "properties": {"compiledPrompt": {"type": "string"}, "copy": {"type": "string"},
                       "prompt": {"type": "string"}, "title": {"type": "string"}}}},
      "images": {"type": "array", "items": {"type": "string"}, "maxItems": 5,
        "description": "Alias for referenceImages, accepted for image-to-image providers that call the field images."},
      "model": {"type": "string", "description": "Optional model override. Omit this to use the user's Settings default for this media type."},
      "planConfirmed": {"type": "boolean", "description": "Whether the user has confirmed the multi-image plan."},
      "projectId": {"type": "string", "description": "Optional media project id."},
      "prompt": {"type": "string", "description": "Image generation prompt."},
      "quality": {"type": "string", "enum": ["low", "medium", "high"],
        "description": "Required image quality hint. Choose exactly one of low, medium, or high."},
      "referenceImages": {"type": "array", "items": {"type": "string"}, "maxItems": 5},
      "resolution": {"type": "string", "enum": ["auto", "1K", "2K", "4K"],
        "description": "Required image resolution tier for image providers. Use 2K by default for product/main images unless the user asks for 1K or 4K."},
      "sequenceGoal": {"type": "string", "description": "Ordering goal for the multi-image batch."},
      "sharedStyleGuide": {"type": "string", "description": "Shared style anchor for a coordinated multi-image batch."},
      "size": {"type": "string", "enum": ["auto", "1024x1024", "1024x1536", "1536x1024", "1536x2048", "2048x1536", "1152x2048", "2048x1152"],
        "description": "Optional explicit output size. Prefer aspectRatio unless the user requests exact pixels."},
      "title": {"type": "string", "description": "Optional media asset title."},
      "waitForCompletion": {"type": "boolean", "description": "Whether to block until the generation job completes. Single-image chat generation defaults to inline waiting; multi-image chat generation uses a background follow-up unless this is explicitly true."}
    }
  })json");
  const Json schema = image_generate_input_schema();
  // Json equality treats 1 and 1.0 as equal, so this comparison leaves the number type open; the
  // checks after it settle that for two of the bounds. The dump is printed only on a mismatch.
  EXPECT_EQ(schema, golden) << schema.dump(2);
  // Bounds are JSON integers, not 1.0 and 6.0.
  EXPECT_TRUE(schema["properties"]["count"]["minimum"].is_number_integer());
  EXPECT_TRUE(schema["properties"]["imagePlanItems"]["maxItems"].is_number_integer());
}

// Picks out the parts of three schemas that matter to a caller instead of comparing them whole, so
// most descriptions can be reworded without touching this test.
TEST(VideoSchemas, ShapesTheModelReads) {
  const Json video = video_generate_input_schema();
  // Only prompt is required, whereas image generation also requires aspectRatio, quality and
  // resolution.
  EXPECT_EQ(video["required"], Json::array({"prompt"}));
  // Video reuses the image rule for reference images, including its limit of 5, so changing that
  // limit for one kind of media alone fails here.
  EXPECT_EQ(video["properties"]["referenceImages"], image_generate_input_schema()["properties"]["referenceImages"]);
  // Segments are open objects with no declared fields, so even {} is a valid segment.
  EXPECT_EQ(video["properties"]["videoSegments"]["items"], Json::parse(R"({"type":"object","additionalProperties":true})"));
  // There is no upper limit on segments, but there is a lower one: the oracle test refuses a list
  // of one and accepts a list of two.
  EXPECT_FALSE(video["properties"]["videoSegments"].contains("maxItems"));
  EXPECT_FALSE(video.contains("description"));

  const Json analyze = video_analyze_input_schema();
  // With nothing required, {} is a valid analyze call; the oracle samples include it.
  EXPECT_FALSE(analyze.contains("required"));
  EXPECT_EQ(analyze["properties"]["mode"]["enum"],
            Json::array({"summary", "shot_breakdown", "speech_extract", "highlight_clips", "talking_head_cut",
                         "smart_edit"}));
  EXPECT_FALSE(analyze.contains("description"));

  const Json retalk = media_video_retalk_input_schema();
  EXPECT_EQ(retalk["required"], Json::array({"input", "durationSeconds", "resolution"}));
  // The nested input object has its own required list, apart from the top-level one, so a call can
  // name input and still be refused for lacking audio_url.
  EXPECT_EQ(retalk["properties"]["input"]["required"], Json::array({"video_url", "audio_url"}));
  // No single parameter is required, and the oracle test also accepts an undeclared one, "other",
  // next to video_extension.
  EXPECT_FALSE(retalk["properties"]["parameters"].contains("required"));
  // Only the opening words are fixed; the rest of the description can change freely.
  EXPECT_TRUE(retalk["description"].get<std::string>().starts_with("Submit a VideoRetalk lip-sync job"));
}

// Tests the limits from both sides, with accepted samples on or inside a bound and refused ones
// just past it.
TEST(GenerationSchemasOracle, AcceptAndRefuseTheEdgeSamples) {
  // Holds exactly the four required members with valid values. It must stay valid by itself, since
  // the refused samples derived from it are meant to fail only through what they change.
  const Json image_base = Json::parse(R"({"prompt":"p","aspectRatio":"1:1","quality":"high","resolution":"2K"})");
  auto image = [&](Json extra) {
    Json sample = image_base;
    // update() adds or replaces top-level members and cannot remove one. The sample that lacks
    // resolution is therefore written out in full below instead of going through this helper.
    sample.update(extra);
    return sample;
  };
  // durationSeconds is 1 here, so the base itself covers the low end of the range, next to the
  // refused 0.
  const Json retalk_base =
      Json::parse(R"({"input":{"video_url":"https://v","audio_url":"https://a"},"durationSeconds":1,"resolution":"720p"})");
  auto retalk = [&](Json extra) {
    Json sample = retalk_base;
    // The merge is shallow: passing an input with only video_url replaces the entire input object,
    // so audio_url disappears and the nested required list is what gets tested.
    sample.update(extra);
    return sample;
  };
  // Image count passes at 1 and 6 and fails at 0, 7 and 2.5. Enum matching is case-sensitive, so
  // "2k" fails where "2K" passes. The ratio 21:9 is refused for images but accepted for video, as
  // is the video resolution 8k, so the image enums do not carry over. Video duration passes at 16
  // and 3600 and fails at 4 and 3601. The last retalk sample borrows the valid input from the base
  // and leaves out only resolution.
  std::vector<SchemaOracleCase> cases = {
      {"image.generate",
       image_generate_input_schema(),
       {image_base, image(Json{{"count", 1}}), image(Json{{"count", 6}}),
        image(Json{{"referenceImages", Json::array()}, {"images", generation_strings(5)}}),
        image(Json{{"imagePlanItems", Json::array({Json::object(), Json{{"title", "t"}, {"copy", "c"}}})}}),
        image(Json{{"size", "2048x1152"}, {"planConfirmed", true}})},
       {image(Json{{"count", 0}}), image(Json{{"count", 7}}), image(Json{{"count", 2.5}}),
        image(Json{{"imagePlanItems", Json::array({Json{{"title", "t"}, {"caption", "c"}}})}}),
        image(Json{{"imagePlanItems", Json(std::vector<Json>(7, Json::object()))}}),
        image(Json{{"referenceImages", generation_strings(6)}}), image(Json{{"resolution", "2k"}}),
        image(Json{{"aspectRatio", "21:9"}}), image(Json{{"extra", 1}}),
        Json::parse(R"({"prompt":"p","aspectRatio":"1:1","quality":"high"})")}},
      {"video.generate",
       video_generate_input_schema(),
       {Json{{"prompt", "p"}}, Json{{"prompt", "p"}, {"durationSeconds", 16}}, Json{{"prompt", "p"}, {"durationSeconds", 3600}},
        Json{{"prompt", "p"}, {"videoSegments", Json::array({Json{{"prompt", "a"}, {"firstClip", true}}, Json::object()})}},
        Json{{"prompt", "p"}, {"aspectRatio", "21:9"}, {"resolution", "8k"}},
        Json{{"prompt", "p"}, {"referenceImages", generation_strings(5)}}},
       {Json::object(), Json{{"prompt", "p"}, {"durationSeconds", 4}}, Json{{"prompt", "p"}, {"durationSeconds", 3601}},
        Json{{"prompt", "p"}, {"videoSegments", Json::array({Json::object()})}},
        Json{{"prompt", "p"}, {"referenceImages", generation_strings(6)}}, Json{{"prompt", "p"}, {"extra", 1}}}},
      {"video.analyze",
       video_analyze_input_schema(),
       {Json::object(), Json{{"mode", "smart_edit"}, {"path", "a.mp4"}}},
       {Json{{"mode", "transcribe"}}, Json{{"path", "a.mp4"}, {"extra", true}}}},
      {"media.videoRetalk",
       media_video_retalk_input_schema(),
       {retalk_base, retalk(Json{{"durationSeconds", 3600}, {"parameters", Json{{"video_extension", true}, {"other", 1}}}})},
       {retalk(Json{{"durationSeconds", 0}}), retalk(Json{{"durationSeconds", 3601}}),
        retalk(Json{{"input", Json{{"video_url", "https://v"}}}}),
        retalk(Json{{"input", Json{{"video_url", "https://v"}, {"audio_url", "https://a"}, {"x", "y"}}}}),
        Json{{"input", retalk_base["input"]}, {"durationSeconds", 5}}}},
  };
  // One call judges all four schemas, so a new sample needs only a place in the accepted or the
  // refused list of its entry.
  EXPECT_TRUE(schema_oracle_check(cases));
}

}  // namespace
}  // namespace vantor::tools::action_schemas
