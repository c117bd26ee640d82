// src/media_generation/gemini_images.cpp
#include "http_utils/url_encoding.h"
#include "media_generation/gemini_images.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_json.h"
#include "http_utils/curl_requests.h"
#include "media_generation/generation_settings.h"
#include "media_generation/image_options.h"
#include "media_generation/media_transfer.h"
#include "media_generation/openai_images.h"
#include "media_generation/response_readers.h"

namespace vantor::media_generation {
namespace {

constexpr std::array<std::string_view, 5> kGeminiAspectRatios{"1:1", "3:4", "4:3", "16:9", "9:16"};

std::string gemini_method_url(std::string_view endpoint, std::string_view model, std::string_view method) {
  return fmt::format("{}/models/{}:{}", http_utils::normalize_base_url(endpoint), http_utils::percent_encode_url_component(model),
                     method);
}

// The key as Google's API-key header; a blank key sends none.
http_utils::ExtraHeaders gemini_key_header(const std::optional<std::string>& api_key) {
  if (!api_key || is_blank(*api_key)) return {};
  return {{"x-goog-api-key", std::string(trim_text(*api_key))}};
}

Json gemini_aspect_ratio(const ImageGenerationRequest& request) {
  if (auto ratio = map_aspect_ratio_to_gemini(request.aspect_ratio, request.size)) return *ratio;
  return nullptr;
}

// Imagen knows two sizes; a resolution outside the tiers goes by the quality.
std::string imagen_image_size(const ImageGenerationRequest& request) {
  if (auto tier = map_image_resolution_to_native_tier(request.resolution)) {
    return *tier == "1K" ? "1K" : "2K";
  }
  const std::string& quality = request.quality;
  return quality == "hd" || quality == "high" ? "2K" : "1K";
}

// One part per usable reference: a data URL inline, a web address by reference; any
// other value is left out.
Result<Json> reference_parts(const ImageGenerationRequest& request) {
  Json parts = Json::array();
  for (const std::string& reference : request.reference_images) {
    auto remote = normalize_media_value_for_remote(reference);
    if (!remote) return fail(remote.error());
    if (auto decoded = decode_data_url(*remote)) {
      parts.push_back({{"inlineData", {{"data", encode_base64(decoded->bytes)}, {"mimeType", decoded->mime_type}}}});
    } else if (remote->starts_with("http://") || remote->starts_with("https://")) {
      parts.push_back({{"fileData", {{"fileUri", *remote}, {"mimeType", "image/png"}}}});
    }
  }
  return parts;
}

// The body of a 2xx answer. Any other status fails with the status and Google's own
// error text: an error answer may carry links (help pages, consoles) that are no image
// and must not be read as one.
Result<Json> send_gemini_request(std::string_view operation, const std::string& url,
                                 const std::optional<std::string>& api_key, Json body) {
  auto response = http_utils::run_curl_json_response_attempt("POST", url, std::nullopt, gemini_key_header(api_key),
                                                             std::move(body), std::nullopt, true, true);
  if (!response) return fail(response.error());
  return ensure_successful_image_response(operation, url, *response, api_key);
}

}  // namespace

std::optional<std::string> map_aspect_ratio_to_gemini(std::string_view aspect_ratio,
                                                      const std::optional<std::string>& size) {
  const std::string_view trimmed = trim_text(aspect_ratio);
  const std::optional<std::string> candidate =
      trimmed.empty() ? infer_aspect_ratio_from_size(size) : std::optional<std::string>(std::string(trimmed));
  if (!candidate) return std::nullopt;
  for (std::string_view known : kGeminiAspectRatios) {
    if (*candidate == known) return candidate;
  }
  return std::nullopt;
}

Result<Json> run_gemini_imagen_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                       std::string_view model, const ImageGenerationRequest& request) {
  Json body = {{"instances", Json::array({{{"prompt", request.prompt}}})},
               {"parameters",
                {{"aspectRatio", gemini_aspect_ratio(request)},
                 {"imageSize", imagen_image_size(request)},
                 {"sampleCount", request.count}}}};
  return send_gemini_request("gemini-predict", gemini_method_url(endpoint, model, "predict"), api_key,
                             std::move(body));
}

Result<Json> run_gemini_generate_content_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                                 std::string_view model, const ImageGenerationRequest& request) {
  Json parts = Json::array();
  if (request.generation_mode != "text-to-image") {
    auto references = reference_parts(request);
    if (!references) return fail(references.error());
    parts = std::move(*references);
  }
  parts.push_back({{"text", request.prompt}});
  Json body = {{"contents", Json::array({{{"parts", std::move(parts)}, {"role", "user"}}})},
               {"generationConfig",
                {{"imageConfig", {{"aspectRatio", gemini_aspect_ratio(request)}}},
                 {"responseModalities", Json::array({"TEXT", "IMAGE"})}}}};
  return send_gemini_request("gemini-generate-content", gemini_method_url(endpoint, model, "generateContent"), api_key,
                             std::move(body));
}

}  // namespace vantor::media_generation
