/*
 * Checks how a loosely written JSON payload becomes normalized image options, and how those
 * options become the wording of particular image services. Payloads go through
 * read_image_generation_request, whose result is compared field by field or passed on to
 * build_compatible_image_extra_fields. The mapping helpers are called directly with plain text.
 * The tests share no state and send no requests, so they can run in any order.
 */
#include "media_generation/image_options.h"

#include "media_generation/image_generation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::media_generation {
namespace {

// Quality matching depends on case: "hd" becomes "high", while "HD" is not recognized and stays as
// written. Resolutions such as "2 k" and "4096p" turn into tiers, unknown ones like "720" or "8K"
// pass through, and pixel sizes or "auto" fall back to "2K". A ratio outside the vocabulary, here
// "2:3", becomes "1:1".
TEST(ImageRequestOptions, QualityResolutionAndRatioVocabularies) {
  struct Case {
    Json payload;
    std::string quality, resolution, ratio;
  };
  const Case cases[] = {
      {Json::object(), "medium", "2K", "1:1"},
      {{{"quality", "standard"}, {"resolution", "2 k"}, {"aspectRatio", "16：9"}}, "medium", "2K", "16:9"},
      {{{"imageQuality", "hd"}, {"resolution", "4096p"}, {"ratio", "9 : 16"}}, "high", "4K", "9:16"},
      {{{"quality", "HD"}, {"image_resolution", "1080P"}, {"aspect_ratio", "2:3"}}, "HD", "1080p", "1:1"},
      {{{"quality", "low"}, {"resolution", "720"}}, "low", "720", "1:1"},
      {{{"resolution", "1024x1024"}}, "medium", "2K", "1:1"},
      {{{"resolution", "1024*1024"}}, "medium", "2K", "1:1"},
      {{{"resolution", "auto"}}, "medium", "2K", "1:1"},
      {{{"resolution", "8K"}}, "medium", "8K", "1:1"},
  };
  for (const Case& c : cases) {
    const ImageGenerationRequest request = read_image_generation_request(c.payload);
    EXPECT_EQ(request.quality, c.quality) << c.payload;
    EXPECT_EQ(request.resolution, c.resolution) << c.payload;
    EXPECT_EQ(request.aspect_ratio, c.ratio) << c.payload;
  }
  // The native tier stops at 2K, so "4K" is lowered to it. "8K" gives no value at all, which
  // leaves the fallback to the caller.
  EXPECT_EQ(map_image_resolution_to_native_tier("4K"), "2K");
  EXPECT_EQ(map_image_resolution_to_native_tier("1080p"), "1K");
  EXPECT_FALSE(map_image_resolution_to_native_tier("8K"));
}

// Of a field's spellings the first non-blank text counts; other kinds and other keys
// are passed over, and a body that is no object asks for the defaults.
TEST(ImageRequestOptions, RequestReadPassesOverBlankAndNonTextValues) {
  EXPECT_EQ(read_image_generation_request(Json{{"size", "  "}, {"imageSize", " 512x512 "}}).size, "512x512");
  EXPECT_EQ(read_image_generation_request(Json{{"size", 3}, {"image_size", "x"}}).size, "x");
  EXPECT_FALSE(read_image_generation_request(Json{{"size", 3}}).size);
  // The number 3 in "images" is dropped and the path beside it is trimmed and kept.
  // has_json_images depends on usable text being left, so {"images": [3]} does not set it.
  const ImageGenerationRequest loose = read_image_generation_request(
      Json{{"prompt", 7}, {"generationMode", " image-to-image "}, {"images", {3, " /a.png "}}, {"title", "t"}});
  EXPECT_EQ(loose.prompt, "");
  EXPECT_EQ(loose.generation_mode, "image-to-image");
  EXPECT_TRUE(loose.has_json_images);
  EXPECT_EQ(loose.reference_images, std::vector<std::string>{"/a.png"});
  EXPECT_FALSE(read_image_generation_request(Json{{"images", {3}}}).has_json_images);
  const ImageGenerationRequest none = read_image_generation_request(Json::array({"a"}));
  EXPECT_EQ(none.generation_mode, "text-to-image");
  EXPECT_EQ(none.count, 1);
  EXPECT_TRUE(none.reference_images.empty());
}

TEST(ImageRequestOptions, AspectRatioFromPixelSize) {
  struct Case {
    std::optional<std::string> size;
    std::optional<std::string> ratio;
  };
  const Case cases[] = {{"1024x1024", "1:1"}, {"1792x1024", "16:9"}, {"1000x1400", "3:4"}, {"1200x1000", std::nullopt},
                        {"1024X768", std::nullopt}, {"0x100", std::nullopt}, {"1024 x 768", std::nullopt},
                        {std::nullopt, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(infer_aspect_ratio_from_size(c.size), c.ratio) << c.size.value_or("<none>");
}

TEST(ImageRequestOptions, ProviderSizesAndStrictOpenAiFields) {
  EXPECT_EQ(map_aspect_ratio_to_image_size("3:4", std::nullopt), "1536x2048");
  // An explicit size wins over the ratio and is trimmed first.
  EXPECT_EQ(map_aspect_ratio_to_image_size("3:4", " 640x480 "), "640x480");
  EXPECT_EQ(map_size_to_dashscope("1280x720", "1:1"), "1280*720");
  EXPECT_EQ(map_size_to_dashscope(std::nullopt, "9:16"), "1152*2048");
  // The official sizes are a closed set: 1792x1024 is replaced by 1536x1024, while "auto" passes
  // through unchanged.
  EXPECT_EQ(resolve_openai_official_image_size("16:9", "1792x1024"), "1536x1024");
  EXPECT_EQ(resolve_openai_official_image_size("16:9", "auto"), "auto");
  EXPECT_EQ(resolve_openai_official_image_size("2:3", std::nullopt), "1024x1024");

  // Surrounding spaces and case are ignored, but the bare prefix "gpt-image" is not enough.
  EXPECT_TRUE(is_openai_gpt_image_model(" GPT-Image-1 "));
  EXPECT_FALSE(is_openai_gpt_image_model("gpt-image"));
  EXPECT_EQ(map_quality_to_strict_openai("gpt-image-1", "low", false), "medium");
  EXPECT_EQ(map_quality_to_strict_openai("gpt-image-1", "high", true), "high");
  EXPECT_EQ(map_quality_to_strict_openai("dall-e-3", "hd", false), "hd");
  // An empty result means the quality field has to be left out. For dall-e-3 the last argument
  // decides that, and dall-e-2 gets no quality even when it is false.
  EXPECT_FALSE(map_quality_to_strict_openai("dall-e-3", "hd", true));
  EXPECT_FALSE(map_quality_to_strict_openai("dall-e-2", "hd", false));
  EXPECT_TRUE(openai_supports_response_format("dall-e-3", false));
  EXPECT_FALSE(openai_supports_response_format("dall-e-3", true));
  EXPECT_TRUE(openai_supports_response_format("dall-e-2", true));
  EXPECT_FALSE(openai_supports_response_format("gpt-image-1", false));
}

TEST(ImageRequestOptions, CompatibleExtraFields) {
  auto fields = build_compatible_image_extra_fields(read_image_generation_request(Json{{"quality", "hd"}}));
  ASSERT_TRUE(fields);
  // The reader has already turned "hd" into "high", so the extra fields carry the normalized word.
  EXPECT_EQ(*fields, (Json{{"aspectRatio", "1:1"}, {"quality", "high"}, {"resolution", "2K"}}));
  // A local reference has to be read from disk, so the missing path fails the whole build even
  // though the URL before it is acceptable.
  fields = build_compatible_image_extra_fields(
      read_image_generation_request(Json{{"referenceImages", {"https://x.example/a.png", "/no/such/ref.png"}}}));
  ASSERT_FALSE(fields);
  EXPECT_NE(fields.error().message().find("No such file"), std::string::npos) << fields.error();
}

}  // namespace
}  // namespace vantor::media_generation
