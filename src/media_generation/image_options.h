// src/media_generation/image_options.h
//
// The options of a loose image request payload (quality, resolution, aspect ratio,
// size) of an image request brought into one internal vocabulary, and from there into each provider's
// form: OpenAI qualities and sizes, DashScope sizes, native resolution tiers. Pure;
// only build_compatible_image_extra_fields can fail, on a reference image.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::media_generation {

struct ImageGenerationRequest;

// Of a request's (trimmed, non-blank) option text:
// "low", "medium", "high" or any other text unchanged; "medium" when absent.
std::string required_image_quality(const std::optional<std::string>& quality);
// "1K", "2K", "4K", "720p", "1080p" or any other text unchanged; "2K" when absent or
// when the text names a pixel size or "auto".
std::string required_image_resolution(const std::optional<std::string>& resolution);
// One of "1:1", "3:4", "4:3", "9:16", "16:9"; "1:1" for anything else.
std::string required_image_aspect_ratio(const std::optional<std::string>& ratio);

// Nothing for blank text, "auto" and pixel sizes; the known spellings as "1K", "2K",
// "4K", "720p", "1080p"; any other text trimmed.
std::optional<std::string> normalize_image_resolution(std::string_view text);
// "1K" (1K, 720p, 1080p) or "2K" (2K, 4K); nothing otherwise.
std::optional<std::string> map_image_resolution_to_native_tier(std::string_view text);
// The nearest of the five aspect ratios to a "WxH" size when within 0.04.
std::optional<std::string> infer_aspect_ratio_from_size(const std::optional<std::string>& size);

// An explicit size unchanged, else the pixel size of the aspect ratio ("1536x2048" ...).
std::string map_aspect_ratio_to_image_size(std::string_view aspect_ratio, const std::optional<std::string>& size);
// The same with every "x" turned into "*".
std::string map_size_to_dashscope(const std::optional<std::string>& size, std::string_view aspect_ratio);
// "auto", "1024x1024", "1536x1024" or "1024x1536".
std::string resolve_openai_official_image_size(std::string_view aspect_ratio, const std::optional<std::string>& size);

// True for OpenAI's "gpt-image-..." models, in any letter case.
bool is_openai_gpt_image_model(std::string_view model);
// The quality OpenAI accepts for the model; nothing when no quality field may be sent.
std::optional<std::string> map_quality_to_strict_openai(std::string_view model, std::string_view quality,
                                                        bool is_edit);
// Whether the request may carry "response_format".
bool openai_supports_response_format(std::string_view model, bool is_edit);

// The request's {"aspectRatio", "quality", "resolution"}, with "images" (each reference
// made readable for a remote service) when it has references.
Result<Json> build_compatible_image_extra_fields(const ImageGenerationRequest& request);

}  // namespace vantor::media_generation
