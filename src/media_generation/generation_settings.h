// src/media_generation/generation_settings.h
//
// Where one image or video request goes: the endpoint, key and model (and for images the
// provider and request template) resolved from the model route, the flat settings and a
// per-request override; and the endpoint rules the adapters share. Pure functions of
// their arguments; endpoint tests are plain text containment, never URL parsing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::media_generation {

// One image request's target, owned by the caller for that request.
struct ImageGenerationSettings {
  std::string endpoint;  // never empty; as resolved, not completed to a request URL
  std::optional<std::string> api_key;
  std::string model;              // never empty
  std::string provider;           // "openai-compatible" by default
  std::string provider_template;  // "openai-images" by default
};

// One video request's target; the endpoint is normalised and points at the official
// path when it names one of the cloud service's gateway hosts.
struct VideoGenerationSettings {
  std::string endpoint;
  std::optional<std::string> api_key;
  std::string model;
};

// The image route (with `override_payload` handed to the route resolution) with the
// settings "image_endpoint" / "api_endpoint", "image_api_key" / "api_key",
// "image_model", "image_provider" and "image_provider_template" standing in for what
// the route lacks. Absent when no endpoint or no model is found.
std::optional<ImageGenerationSettings> resolve_image_generation_settings_with_override(
    const Json& settings, const Json* override_payload);

// The same for video: "video_endpoint", "video_api_key" / "api_key", "video_model".
std::optional<VideoGenerationSettings> resolve_video_generation_settings_with_override(
    const Json& settings, const Json* override_payload);

// On one of the cloud service's two gateway hosts and holding "/v1" (lower-cased text).
bool is_vantor_compatible_endpoint(std::string_view endpoint);
// Compatible, and holding "/vantor/v1" or "/orvelt/v1".
bool is_vantor_official_endpoint(std::string_view endpoint);
// On the Gemini API host or anywhere under the Google API domain.
bool is_official_gemini_endpoint(std::string_view endpoint);

// The normalised endpoint (trimmed, trailing "/" removed) with the suffix appended
// unless it is empty or the endpoint already ends with it (case-sensitive).
std::string normalize_endpoint(std::string_view endpoint, std::string_view suffix);
// normalize_endpoint with "/images/generations".
std::string normalize_image_generation_url(std::string_view endpoint);
// The image-generation URL of an OpenAI-style endpoint that may be the Gemini API.
std::string resolve_gemini_openai_endpoint(std::string_view endpoint);

// The first of the three keys holding a non-blank string, trimmed.
std::optional<std::string> payload_string_any(const Json& payload,
                                              const std::array<std::string_view, 3>& keys);

// Host names the endpoint tests look for (lower case).
inline constexpr std::string_view kGeminiApiHost = "generativelanguage.googleapis.com";
inline constexpr std::string_view kGoogleApiDomain = "googleapis.com";
inline constexpr std::string_view kOpenAiApiHost = "api.openai.com";

}  // namespace vantor::media_generation
