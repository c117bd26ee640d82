// src/media_generation/generation_settings.h
//
// Where one image or video request goes: the endpoint, key and model (and for images the
// provider and request template) resolved from the model route, the flat settings and a
// per-request override; and the endpoint rules the adapters share. Pure functions of
// their arguments; the provider-host tests are plain text containment, while whether a
// stored key may go to an endpoint is decided on parsed origins (same_origin).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_manager/manager.h"
#include "base/json.h"
#include "base/result.h"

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
// the route lacks. Absent when no endpoint or no model is found. A stored key is never
// paired with an endpoint the override names on another origin (see
// check_request_endpoint): the key is left out then.
std::optional<ImageGenerationSettings> resolve_image_generation_settings_with_override(
    const Json& settings, const Json* override_payload);

// The same for video: "video_endpoint", "video_api_key" / "api_key", "video_model".
std::optional<VideoGenerationSettings> resolve_video_generation_settings_with_override(
    const Json& settings, const Json* override_payload);

enum class GenerationEndpointKind { image, video };

// The refusal of a request that names an endpoint on another origin than the one its
// stored key was saved with and brings no key of its own.
inline constexpr std::string_view kStoredKeyForeignEndpoint = ai_model_manager::kStoredKeyForeignEndpoint;

// The refusal of a request the agent makes with an endpoint or a key of its own.
inline constexpr std::string_view kAgentEndpointOverride =
    "生成请求不能由智能体指定 endpoint 或 API Key（baseURL / apiKey）；请使用用户在设置中配置的生成服务";

// True when both are http or https addresses with the same scheme, host and port (the
// scheme's default port when none is written). Addresses that do not parse as such are
// the same origin only when their trimmed, lower-cased texts are equal.
bool same_origin(std::string_view first, std::string_view second);

// Whether the override names an endpoint ("baseURL", "baseUrl", "base_url") or a key
// ("apiKey", "api_key") with a non-blank text: the spellings the route resolution takes.
bool override_names_endpoint_or_key(const Json* override_payload);

// Refuses, with kStoredKeyForeignEndpoint, a request whose override names an endpoint
// outside the origin of the endpoint the stored key resolves with, unless the override
// brings its own key. Requests that name no endpoint, bring a key, or resolve no stored
// key pass.
Result<void> check_request_endpoint(const Json& settings, const Json* override_payload,
                                    GenerationEndpointKind kind);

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

// Host names the endpoint tests look for (lower case).
inline constexpr std::string_view kGeminiApiHost = "generativelanguage.googleapis.com";
inline constexpr std::string_view kGoogleApiDomain = "googleapis.com";
inline constexpr std::string_view kOpenAiApiHost = "api.openai.com";

}  // namespace vantor::media_generation
