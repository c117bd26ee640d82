// src/media_generation/image_generation.h
//
// The one entry point of every image generation: picks the request template from the
// resolved settings and hands the request to its adapter. Blocking for the whole
// exchange; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::media_generation {

// Sends one image request in the wire form of the provider template (trimmed,
// lower-cased; an unknown or blank template goes by the provider: Gemini-like providers
// to "gemini-openai-images", all others to "openai-images") and returns the adapter's
// answer unchanged, or its error text.
Result<Json> run_image_generation_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                          std::string_view model, std::string_view provider,
                                          std::string_view provider_template, const Json& payload);

}  // namespace vantor::media_generation
