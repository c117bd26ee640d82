// src/media_generation/provider_images.h
//
// The image requests of the Gemini API (generateContent and Imagen) and of DashScope.
// Not built yet: each answers a plain "not available" error, so a request routed there
// fails clearly instead of reaching a provider with the wrong wire form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::media_generation {

Result<Json> run_gemini_generate_content_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                                 std::string_view model, const Json& payload);
Result<Json> run_gemini_imagen_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                       std::string_view model, const Json& payload);
Result<Json> run_dashscope_image_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                         std::string_view model, const Json& payload);

}  // namespace vantor::media_generation
