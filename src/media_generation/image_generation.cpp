// src/media_generation/image_generation.cpp
#include "media_generation/image_generation.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_json.h"
#include "http_utils/curl_requests.h"
#include "http_utils/text.h"
#include "media_generation/generation_settings.h"
#include "media_generation/image_options.h"
#include "media_generation/media_transfer.h"
#include "media_generation/openai_images.h"
#include "media_generation/dashscope_images.h"
#include "media_generation/gemini_images.h"

namespace vantor::media_generation {
namespace {

using http_utils::text::contains;

// The reference images as remote-readable values; none in the text-to-image mode.
Result<Json> remote_reference_images(const Json& payload) {
  Json images = Json::array();
  if (payload_string(payload, "generationMode").value_or("text-to-image") == "text-to-image") return images;
  for (const std::string& reference : extract_reference_images(payload, kMaxReferenceImages)) {
    auto remote = normalize_media_value_for_remote(reference);
    if (!remote) return fail(remote.error());
    images.push_back(std::move(*remote));
  }
  return images;
}

// The lower-case native tier, or for a resolution outside the tiers a value from the
// quality.
std::string jimeng_resolution(const Json& payload) {
  const auto tier = map_image_resolution_to_native_tier(required_image_resolution(payload));
  if (tier) return *tier == "1K" ? "1k" : "2k";
  const std::string quality = required_image_quality(payload);
  if (quality == "medium" || quality == "standard") return "1k";
  if (quality.empty() || quality == "hd" || quality == "low" || quality == "high" || quality == "auto") return "2k";
  return quality;
}

Result<Json> run_jimeng_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                std::string_view model, const Json& payload) {
  const std::string base = http_utils::normalize_base_url(endpoint);
  std::string url = base;
  if (!contains(base, "/images/generations")) {
    url = contains(base, "/v1") ? normalize_endpoint(base, "/images/generations")
                                : normalize_endpoint(base, "/v1/images/generations");
  }
  auto images = remote_reference_images(payload);
  if (!images) return fail(images.error());
  const Json extra_fields = {{"images", std::move(*images)},
                             {"ratio", required_image_aspect_ratio(payload)},
                             {"resolution", jimeng_resolution(payload)}};
  return run_openai_json_image_request(url, api_key, model, payload, extra_fields);
}

Result<Json> run_seedream_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                  std::string_view model, const Json& payload) {
  auto images = remote_reference_images(payload);
  if (!images) return fail(images.error());
  return run_openai_json_image_request(normalize_image_generation_url(endpoint), api_key, model, payload,
                                       Json{{"images", std::move(*images)}});
}

// Submission only: the proxy's answer of a 2xx status is handed back and any task it
// names is left to the caller; another status fails with the proxy's error.
Result<Json> run_midjourney_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                    const Json& payload) {
  const std::string url = normalize_endpoint(endpoint, "/mj/submit/imagine");
  const http_utils::ExtraHeaders headers{{"mj-api-secret", api_key.value_or("")}};
  const Json body = {{"prompt", payload_string(payload, "prompt").value_or("")}};
  auto response =
      http_utils::run_curl_json_response_attempt("POST", url, std::nullopt, headers, body, std::nullopt, true, true);
  if (!response) return fail(response.error());
  return ensure_successful_image_response("midjourney-submit", url, *response);
}

Result<Json> run_openai_style_gemini_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                             std::string_view model, const Json& payload) {
  return run_openai_json_image_request(resolve_gemini_openai_endpoint(endpoint), api_key, model, payload,
                                       Json::object());
}

}  // namespace

Result<Json> run_image_generation_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                          std::string_view model, std::string_view provider,
                                          std::string_view provider_template, const Json& payload) {
  const std::string template_name = ascii_lower(trim_text(provider_template));
  const std::string lowered_model = ascii_lower(model);
  if (template_name == "openai-images") return run_openai_image_request(endpoint, api_key, model, payload);
  if (template_name == "gemini-openai-images") {
    if (!is_official_gemini_endpoint(endpoint)) return run_openai_style_gemini_request(endpoint, api_key, model, payload);
    if (contains(lowered_model, "imagen")) return run_gemini_imagen_request(endpoint, api_key, model, payload);
    return run_gemini_generate_content_request(endpoint, api_key, model, payload);
  }
  if (template_name == "gemini-imagen-native") {
    if (!is_official_gemini_endpoint(endpoint)) return run_openai_style_gemini_request(endpoint, api_key, model, payload);
    if (contains(lowered_model, "gemini")) return run_gemini_generate_content_request(endpoint, api_key, model, payload);
    return run_gemini_imagen_request(endpoint, api_key, model, payload);
  }
  if (template_name == "gemini-generate-content") {
    return run_gemini_generate_content_request(endpoint, api_key, model, payload);
  }
  if (template_name == "dashscope-wan-native") return run_dashscope_image_request(endpoint, api_key, model, payload);
  if (template_name == "jimeng-images" || template_name == "jimeng-openai-wrapper") {
    return run_jimeng_request(endpoint, api_key, model, payload);
  }
  if (template_name == "ark-seedream-native") return run_seedream_request(endpoint, api_key, model, payload);
  if (template_name == "midjourney-proxy") return run_midjourney_request(endpoint, api_key, payload);
  // Both replacement templates are known above, so this repeats at most once.
  const bool gemini_provider = contains(ascii_lower(trim_text(provider)), "gemini");
  return run_image_generation_request(endpoint, api_key, model, provider,
                                      gemini_provider ? "gemini-openai-images" : "openai-images", payload);
}

}  // namespace vantor::media_generation
