// src/media_generation/image_generation.cpp
#include "media_generation/image_generation.h"

#include <algorithm>
#include <limits>
#include <tuple>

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
#include "record_io/codec.h"

namespace vantor::media_generation {
namespace {

// The keys of a body the adapters read, each as given; the settling below decides what
// a value of another kind means.
struct ImageRequestWire {
  Json prompt, count, generation_mode, images;
  Json reference_images, reference_images_snake, image_urls, image_urls_snake;
  Json size, image_size, image_size_snake;
  Json quality, image_quality, image_quality_snake;
  Json resolution, image_resolution, image_resolution_snake;
  Json aspect_ratio, aspect_ratio_snake, ratio;
};

}  // namespace
}  // namespace vantor::media_generation

namespace vantor {

VANTOR_RECORD(media_generation::ImageRequestWire, "ImageGenerationRequest",
    defaulted("prompt", &R::prompt), defaulted("count", &R::count),
    defaulted("generationMode", &R::generation_mode), defaulted("images", &R::images),
    defaulted("size", &R::size), defaulted("imageSize", &R::image_size),
    defaulted("image_size", &R::image_size_snake), defaulted("quality", &R::quality),
    defaulted("imageQuality", &R::image_quality), defaulted("image_quality", &R::image_quality_snake),
    defaulted("resolution", &R::resolution), defaulted("imageResolution", &R::image_resolution),
    defaulted("image_resolution", &R::image_resolution_snake), defaulted("aspectRatio", &R::aspect_ratio),
    defaulted("aspect_ratio", &R::aspect_ratio_snake), defaulted("ratio", &R::ratio),
    defaulted("referenceImages", &R::reference_images),
    defaulted("reference_images", &R::reference_images_snake), defaulted("imageUrls", &R::image_urls),
    defaulted("image_urls", &R::image_urls_snake));

}  // namespace vantor

namespace vantor::media_generation {
namespace {

using http_utils::text::contains;

// The first of the values that is a non-blank text, trimmed.
std::optional<std::string> first_text(std::initializer_list<const Json*> values) {
  for (const Json* value : values) {
    if (auto text = payload_value_as_string(*value)) return text;
  }
  return std::nullopt;
}

// A whole number in the signed 64-bit range, kept within 1..4; 1 for anything else.
std::int64_t image_count(const Json& count) {
  if (!count.is_number_integer()) return 1;
  if (count.is_number_unsigned() &&
      count.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return 1;
  }
  return std::clamp<std::int64_t>(count.get<std::int64_t>(), 1, 4);
}

// The reference images as remote-readable values; none in the text-to-image mode.
Result<Json> remote_reference_images(const ImageGenerationRequest& request) {
  Json images = Json::array();
  if (request.generation_mode == "text-to-image") return images;
  for (const std::string& reference : request.reference_images) {
    auto remote = normalize_media_value_for_remote(reference);
    if (!remote) return fail(remote.error());
    images.push_back(std::move(*remote));
  }
  return images;
}

// The lower-case native tier, or for a resolution outside the tiers a value from the
// quality.
std::string jimeng_resolution(const ImageGenerationRequest& request) {
  const auto tier = map_image_resolution_to_native_tier(request.resolution);
  if (tier) return *tier == "1K" ? "1k" : "2k";
  const std::string& quality = request.quality;
  if (quality == "medium" || quality == "standard") return "1k";
  if (quality.empty() || quality == "hd" || quality == "low" || quality == "high" || quality == "auto") return "2k";
  return quality;
}

Result<Json> run_jimeng_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                std::string_view model, const ImageGenerationRequest& request) {
  const std::string base = http_utils::normalize_base_url(endpoint);
  std::string url = base;
  if (!contains(base, "/images/generations")) {
    url = contains(base, "/v1") ? normalize_endpoint(base, "/images/generations")
                                : normalize_endpoint(base, "/v1/images/generations");
  }
  auto images = remote_reference_images(request);
  if (!images) return fail(images.error());
  const Json extra_fields = {{"images", std::move(*images)},
                             {"ratio", request.aspect_ratio},
                             {"resolution", jimeng_resolution(request)}};
  return run_openai_json_image_request(url, api_key, model, request, extra_fields);
}

Result<Json> run_seedream_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                  std::string_view model, const ImageGenerationRequest& request) {
  auto images = remote_reference_images(request);
  if (!images) return fail(images.error());
  return run_openai_json_image_request(normalize_image_generation_url(endpoint), api_key, model, request,
                                       Json{{"images", std::move(*images)}});
}

// Submission only: the proxy's answer of a 2xx status is handed back and any task it
// names is left to the caller; another status fails with the proxy's error.
Result<Json> run_midjourney_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                    const ImageGenerationRequest& request) {
  const std::string url = normalize_endpoint(endpoint, "/mj/submit/imagine");
  const http_utils::ExtraHeaders headers{{"mj-api-secret", api_key.value_or("")}};
  const Json body = {{"prompt", request.prompt}};
  auto response =
      http_utils::run_curl_json_response_attempt("POST", url, std::nullopt, headers, body, std::nullopt, true, true);
  if (!response) return fail(response.error());
  return ensure_successful_image_response("midjourney-submit", url, *response, api_key);
}

Result<Json> run_openai_style_gemini_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                             std::string_view model, const ImageGenerationRequest& request) {
  return run_openai_json_image_request(resolve_gemini_openai_endpoint(endpoint), api_key, model, request,
                                       Json::object());
}

}  // namespace

ImageGenerationRequest read_image_generation_request(const Json& body) {
  ImageGenerationRequest request;
  if (!body.is_object()) return request;
  ImageRequestWire wire;
  std::string error;
  // Every field takes any value, so the read cannot fail on an object.
  (void)record_io::read_record_value_impl(Json(body), wire, error);
  request.prompt = payload_value_as_string(wire.prompt).value_or("");
  request.count = image_count(wire.count);
  request.size = first_text({&wire.size, &wire.image_size, &wire.image_size_snake});
  request.quality = required_image_quality(first_text({&wire.quality, &wire.image_quality, &wire.image_quality_snake}));
  request.resolution =
      required_image_resolution(first_text({&wire.resolution, &wire.image_resolution, &wire.image_resolution_snake}));
  request.aspect_ratio = required_image_aspect_ratio(first_text({&wire.aspect_ratio, &wire.aspect_ratio_snake, &wire.ratio}));
  request.generation_mode = payload_value_as_string(wire.generation_mode).value_or("text-to-image");
  request.has_json_images =
      wire.images.is_array() && std::any_of(wire.images.begin(), wire.images.end(), [](const Json& image) {
        return payload_value_as_string(image).has_value();
      });
  request.reference_images = extract_reference_images(
      {&wire.reference_images, &wire.images, &wire.reference_images_snake, &wire.image_urls, &wire.image_urls_snake},
      kMaxReferenceImages);
  return request;
}

Result<Json> run_image_generation_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                          std::string_view model, std::string_view provider,
                                          std::string_view provider_template, const ImageGenerationRequest& request) {
  const std::string template_name = ascii_lower(trim_text(provider_template));
  const std::string lowered_model = ascii_lower(model);
  if (template_name == "openai-images") return run_openai_image_request(endpoint, api_key, model, request);
  if (template_name == "gemini-openai-images") {
    if (!is_official_gemini_endpoint(endpoint)) return run_openai_style_gemini_request(endpoint, api_key, model, request);
    if (contains(lowered_model, "imagen")) return run_gemini_imagen_request(endpoint, api_key, model, request);
    return run_gemini_generate_content_request(endpoint, api_key, model, request);
  }
  if (template_name == "gemini-imagen-native") {
    if (!is_official_gemini_endpoint(endpoint)) return run_openai_style_gemini_request(endpoint, api_key, model, request);
    if (contains(lowered_model, "gemini")) return run_gemini_generate_content_request(endpoint, api_key, model, request);
    return run_gemini_imagen_request(endpoint, api_key, model, request);
  }
  if (template_name == "gemini-generate-content") {
    return run_gemini_generate_content_request(endpoint, api_key, model, request);
  }
  if (template_name == "dashscope-wan-native") return run_dashscope_image_request(endpoint, api_key, model, request);
  if (template_name == "jimeng-images" || template_name == "jimeng-openai-wrapper") {
    return run_jimeng_request(endpoint, api_key, model, request);
  }
  if (template_name == "ark-seedream-native") return run_seedream_request(endpoint, api_key, model, request);
  if (template_name == "midjourney-proxy") return run_midjourney_request(endpoint, api_key, request);
  // Both replacement templates are known above, so this repeats at most once.
  const bool gemini_provider = contains(ascii_lower(trim_text(provider)), "gemini");
  return run_image_generation_request(endpoint, api_key, model, provider,
                                      gemini_provider ? "gemini-openai-images" : "openai-images", request);
}

}  // namespace vantor::media_generation
