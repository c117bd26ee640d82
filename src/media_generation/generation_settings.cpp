// src/media_generation/generation_settings.cpp
#include "media_generation/generation_settings.h"

#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/manager.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_requests.h"
#include "http_utils/text.h"
#include "official_support/realm.h"

namespace vantor::media_generation {
namespace {

using http_utils::text::contains;

using ai_model_manager::AiModelManager;
using ai_model_manager::AiModelScope;
using ai_model_manager::AiResolvedRoute;

// The lower-cased host of a built-in gateway URL ("https://host" gives "host").
std::string gateway_host(std::string_view host_url) {
  const auto scheme_end = host_url.find("://");
  std::string_view host = scheme_end == std::string_view::npos ? host_url : host_url.substr(scheme_end + 3);
  host = host.substr(0, host.find('/'));
  return ascii_lower(host);
}

std::string mainland_gateway_host() { return gateway_host(official_support::official_cn_host_url()); }
std::string global_gateway_host() { return gateway_host(official_support::official_global_host_url()); }

std::string lowered_endpoint(std::string_view endpoint) {
  return ascii_lower(http_utils::normalize_base_url(endpoint));
}

std::optional<std::string> non_blank(std::optional<std::string> value) {
  return normalize_optional_string(std::move(value));
}

// The route's value when it has one, else the settings keys in order.
std::optional<std::string> first_of(std::optional<std::string> from_route, const Json& settings,
                                    std::initializer_list<std::string_view> keys) {
  if (auto value = non_blank(std::move(from_route))) return value;
  for (std::string_view key : keys) {
    if (auto value = payload_string(settings, key)) return value;
  }
  return std::nullopt;
}

// The spellings of an endpoint and of a key that the route resolution takes from a request.
std::optional<std::string> endpoint_override(const Json* override_payload) {
  return ai_model_manager::override_string(override_payload, {"baseURL", "baseUrl", "base_url"});
}
std::optional<std::string> key_override(const Json* override_payload) {
  return ai_model_manager::override_string(override_payload, {"apiKey", "api_key"});
}

std::optional<ImageGenerationSettings> resolve_image_settings_unchecked(const Json& settings,
                                                                        const Json* override_payload);
std::optional<VideoGenerationSettings> resolve_video_settings_unchecked(const Json& settings,
                                                                        const Json* override_payload);

// The endpoint and key one request resolves with.
struct EndpointAndKey {
  std::string endpoint;
  std::optional<std::string> api_key;
};

std::optional<EndpointAndKey> resolve_endpoint_and_key(const Json& settings, const Json* override_payload,
                                                       GenerationEndpointKind kind) {
  if (kind == GenerationEndpointKind::image) {
    auto resolved = resolve_image_settings_unchecked(settings, override_payload);
    if (!resolved) return std::nullopt;
    return EndpointAndKey{std::move(resolved->endpoint), std::move(resolved->api_key)};
  }
  auto resolved = resolve_video_settings_unchecked(settings, override_payload);
  if (!resolved) return std::nullopt;
  return EndpointAndKey{std::move(resolved->endpoint), std::move(resolved->api_key)};
}

// True when the override names an endpoint without a key of its own and `resolved_key`
// (the key the request resolved with, so a stored one) would leave the origin of the
// endpoint that same key resolves with when the override names none.
bool stored_key_leaves_its_origin(const Json& settings, const Json* override_payload, GenerationEndpointKind kind,
                                  std::string_view resolved_endpoint, const std::optional<std::string>& resolved_key) {
  if (!resolved_key) return false;
  if (!endpoint_override(override_payload)) return false;
  if (key_override(override_payload)) return false;
  Json without_endpoint = *override_payload;
  for (const char* key : {"baseURL", "baseUrl", "base_url"}) without_endpoint.erase(key);
  const auto saved = resolve_endpoint_and_key(settings, &without_endpoint, kind);
  // A key with no saved endpoint beside it has no origin it may go to.
  if (!saved) return true;
  return !same_origin(saved->endpoint, resolved_endpoint);
}

}  // namespace

bool same_origin(std::string_view first, std::string_view second) {
  return ai_model_manager::credentials::same_origin(first, second);
}

bool override_names_endpoint_or_key(const Json* override_payload) {
  return ai_model_manager::model_overrides_from_json(override_payload).names_endpoint_or_key();
}

Result<void> check_request_endpoint(const Json& settings, const Json* override_payload,
                                    GenerationEndpointKind kind) {
  const auto resolved = resolve_endpoint_and_key(settings, override_payload, kind);
  if (!resolved) return {};
  if (stored_key_leaves_its_origin(settings, override_payload, kind, resolved->endpoint, resolved->api_key)) {
    return fail(std::string(kStoredKeyForeignEndpoint));
  }
  return {};
}

std::optional<ImageGenerationSettings> resolve_image_generation_settings_with_override(
    const Json& settings, const Json* override_payload) {
  auto resolved = resolve_image_settings_unchecked(settings, override_payload);
  if (resolved && stored_key_leaves_its_origin(settings, override_payload, GenerationEndpointKind::image,
                                               resolved->endpoint, resolved->api_key)) {
    resolved->api_key.reset();
  }
  return resolved;
}

std::optional<VideoGenerationSettings> resolve_video_generation_settings_with_override(
    const Json& settings, const Json* override_payload) {
  auto resolved = resolve_video_settings_unchecked(settings, override_payload);
  if (resolved && stored_key_leaves_its_origin(settings, override_payload, GenerationEndpointKind::video,
                                               resolved->endpoint, resolved->api_key)) {
    resolved->api_key.reset();
  }
  return resolved;
}

namespace {

std::optional<ImageGenerationSettings> resolve_image_settings_unchecked(const Json& settings,
                                                                        const Json* override_payload) {
  // A switched-off route leaves the settings keys alone to decide.
  AiResolvedRoute route;
  if (auto resolved = AiModelManager::resolve(settings, AiModelScope::Image,
                                              ai_model_manager::model_overrides_from_json(override_payload))) {
    route = std::move(*resolved);
  }
  auto endpoint = first_of(route.base_url, settings, {"image_endpoint", "api_endpoint"});
  if (!endpoint) return std::nullopt;
  auto model = first_of(route.model, settings, {"image_model"});
  if (!model) return std::nullopt;
  ImageGenerationSettings resolved;
  resolved.endpoint = std::move(*endpoint);
  resolved.api_key = first_of(route.api_key, settings, {"image_api_key", "api_key"});
  resolved.model = std::move(*model);
  resolved.provider = first_of(route.provider, settings, {"image_provider"}).value_or("openai-compatible");
  resolved.provider_template =
      first_of(route.provider_template, settings, {"image_provider_template"}).value_or("openai-images");
  return resolved;
}

std::optional<VideoGenerationSettings> resolve_video_settings_unchecked(const Json& settings,
                                                                        const Json* override_payload) {
  AiResolvedRoute route;
  if (auto resolved = AiModelManager::resolve(settings, AiModelScope::Video,
                                              ai_model_manager::model_overrides_from_json(override_payload))) {
    route = std::move(*resolved);
  }
  auto endpoint = first_of(route.base_url, settings, {"video_endpoint"});
  if (!endpoint) return std::nullopt;
  std::string normalized = http_utils::normalize_base_url(*endpoint);
  const std::string lowered = ascii_lower(normalized);
  // The host alone chooses the realm; the mainland test comes first.
  if (contains(lowered, mainland_gateway_host()) && !is_vantor_official_endpoint(lowered)) {
    normalized = official_support::official_base_url_for_realm("cn");
  } else if (contains(lowered, global_gateway_host()) && !is_vantor_official_endpoint(lowered)) {
    normalized = official_support::official_base_url_for_realm("global");
  }
  auto model = first_of(route.model, settings, {"video_model"});
  if (!model) return std::nullopt;
  VideoGenerationSettings resolved;
  resolved.endpoint = std::move(normalized);
  resolved.api_key = first_of(route.api_key, settings, {"video_api_key", "api_key"});
  resolved.model = std::move(*model);
  return resolved;
}

}  // namespace

bool is_vantor_compatible_endpoint(std::string_view endpoint) {
  const std::string lowered = lowered_endpoint(endpoint);
  const bool on_gateway = contains(lowered, mainland_gateway_host()) || contains(lowered, global_gateway_host());
  return on_gateway && contains(lowered, "/v1");
}

bool is_vantor_official_endpoint(std::string_view endpoint) {
  if (!is_vantor_compatible_endpoint(endpoint)) return false;
  const std::string lowered = lowered_endpoint(endpoint);
  return contains(lowered, "/vantor/v1") || contains(lowered, "/orvelt/v1");
}

bool is_official_gemini_endpoint(std::string_view endpoint) {
  const std::string lowered = lowered_endpoint(endpoint);
  return contains(lowered, kGeminiApiHost) || contains(lowered, kGoogleApiDomain);
}

std::string normalize_endpoint(std::string_view endpoint, std::string_view suffix) {
  std::string normalized = http_utils::normalize_base_url(endpoint);
  if (suffix.empty() || normalized.ends_with(suffix)) return normalized;
  normalized += suffix;
  return normalized;
}

std::string normalize_image_generation_url(std::string_view endpoint) {
  return normalize_endpoint(endpoint, "/images/generations");
}

std::string resolve_gemini_openai_endpoint(std::string_view endpoint) {
  const std::string normalized = http_utils::normalize_base_url(endpoint);
  if (contains(normalized, "/images/generations")) return normalized;
  if (contains(normalized, "/openai")) return normalize_endpoint(normalized, "/images/generations");
  if (contains(normalized, kGeminiApiHost)) return normalize_endpoint(normalized, "/openai/images/generations");
  return normalize_endpoint(normalized, "/images/generations");
}

}  // namespace vantor::media_generation
