// src/media_generation/image_generation.h
//
// The one entry point of every image generation: picks the request template from the
// resolved settings and hands the request to its adapter. Blocking for the whole
// exchange; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::media_generation {

// What every image adapter takes from an image request, settled once. The request body
// is the caller's whole request (a channel payload, a stored job request, a cover
// request): keys the adapters do not read are passed over, and a value of the wrong
// kind counts as absent, as the providers' own loose bodies have always been read.
struct ImageGenerationRequest {
  std::string prompt;                   // trimmed "prompt"; "" when none
  std::int64_t count = 1;               // "count" when a whole number, kept within 1..4
  std::optional<std::string> size;      // "size" / "imageSize" / "image_size"
  std::string quality = "medium";       // see required_image_quality
  std::string resolution = "2K";        // see required_image_resolution
  std::string aspect_ratio = "1:1";     // see required_image_aspect_ratio
  std::string generation_mode = "text-to-image";
  bool has_json_images = false;         // "images" is a list holding a text
  std::vector<std::string> reference_images;  // at most kMaxReferenceImages
};

// The request of a body; a body that is not an object asks for the defaults.
ImageGenerationRequest read_image_generation_request(const Json& body);

// Sends one image request in the wire form of the provider template (trimmed,
// lower-cased; an unknown or blank template goes by the provider: Gemini-like providers
// to "gemini-openai-images", all others to "openai-images") and returns the adapter's
// answer unchanged, or its error text.
Result<Json> run_image_generation_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                          std::string_view model, std::string_view provider,
                                          std::string_view provider_template,
                                          const ImageGenerationRequest& request);

}  // namespace vantor::media_generation
