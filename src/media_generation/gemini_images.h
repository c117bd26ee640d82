// src/media_generation/gemini_images.h
//
// The two native image requests of the Gemini API: Imagen's "predict" (a prompt and a
// few parameters, Base64 images back) and Gemini's "generateContent" (a user turn of
// image and text parts, inline images back). Each builds its URL and body, sends one
// request and hands back the answer of a 2xx status; any other status fails with
// "Image generation failed: HTTP <status> …" and Google's error text. The callers read
// the images out of the answer. The key travels in the "x-goog-api-key" header, never in the URL,
// so no logged address carries it. Blocking, on the caller's thread; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "media_generation/image_generation.h"

namespace vantor::media_generation {

// The aspect ratio (else the one inferred from the size) when it is one of "1:1",
// "3:4", "4:3", "16:9", "9:16"; nothing otherwise.
std::optional<std::string> map_aspect_ratio_to_gemini(std::string_view aspect_ratio,
                                                      const std::optional<std::string>& size);

// POST "<endpoint>/models/<model>:predict" with {"instances": [{"prompt"}],
// "parameters": {"aspectRatio", "imageSize", "sampleCount"}}.
Result<Json> run_gemini_imagen_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                       std::string_view model, const ImageGenerationRequest& request);

// POST "<endpoint>/models/<model>:generateContent" with the reference images (outside
// the text-to-image mode) as inline or by-address parts, then the prompt.
Result<Json> run_gemini_generate_content_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                                 std::string_view model, const ImageGenerationRequest& request);

}  // namespace vantor::media_generation
