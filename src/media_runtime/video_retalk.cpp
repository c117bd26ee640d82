#include "media_runtime/video_retalk.h"

#include <array>

#include <fmt/format.h>

#include "ai_model_manager/manager.h"
#include "auth/settings_data.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_requests.h"
#include "media_generation/generation_settings.h"
#include "official_support/realm.h"

namespace vantor::media_runtime {

namespace {

bool retalk_is_remote_url(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  return trimmed.starts_with("http://") || trimmed.starts_with("https://");
}

std::optional<std::string> retalk_pointer_string(const Json& request, std::string_view key) {
  const Json* input = json_member(&request, "input");
  const Json* value = json_member(input, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> retalk_non_blank(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(trim_text(*text));
}

// The duration of a retalk request: an integer, or a string holding one. Only
// "duration_seconds" counts when it is present, usable or not.
Result<std::int64_t> retalk_duration_seconds(const Json& request) {
  constexpr std::string_view kBilling = "media.videoRetalk requires durationSeconds for billing";
  const Json* value = json_member(&request, "duration_seconds");
  if (!value) value = json_member(&request, "durationSeconds");
  std::optional<std::int64_t> seconds;
  if (value && value->is_string()) {
    seconds = parse_i64_decimal(trim_text(value->get_ref<const std::string&>()));
  } else {
    seconds = json_whole_i64(value);
  }
  if (!seconds) return fail(std::string(kBilling));
  if (*seconds <= 0) return fail("media.videoRetalk durationSeconds must be positive");
  return *seconds;
}

constexpr std::array<std::string_view, 23> kRetalkOutputUrlPointers = {
    "/video_url",          "/videoUrl",           "/output_url",         "/outputUrl",
    "/url",                "/output/video_url",   "/output/videoUrl",    "/output/output_url",
    "/output/outputUrl",   "/output/url",         "/result/video_url",   "/result/videoUrl",
    "/result/output_url",  "/result/outputUrl",   "/result/url",         "/data/output/video_url",
    "/data/output/videoUrl", "/data/output/url",  "/data/result/video_url", "/data/result/videoUrl",
    "/data/result/url",    "/data/output_url",    "/data/outputUrl"};
constexpr std::array<std::string_view, 5> kRetalkOutputUrlKeys = {"video_url", "videoUrl", "output_url", "outputUrl", "url"};

// The value a pointer of object keys leads to; null where a step is not an object member.
const Json* retalk_path_member(const Json& value, std::string_view pointer) {
  const Json* current = &value;
  while (current && !pointer.empty()) {
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    current = json_member(current, pointer.substr(0, end));
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
  }
  return current;
}

std::optional<std::string> retalk_remote_url_of(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (!retalk_is_remote_url(text)) return std::nullopt;
  return std::string(trim_text(text));
}

}  // namespace

bool is_video_retalk_request(const Json& request, const std::optional<std::string>& model) {
  const std::optional<std::string> model_text = model ? model : payload_string(request, "model");
  if (model_text && ascii_lower(trim_text(*model_text)) == "videoretalk") return true;
  std::optional<std::string> mode;
  for (std::string_view key : {"generationMode", "generation_mode", "mediaMode"}) {
    if ((mode = payload_string(request, key))) break;
  }
  if (!mode) return false;
  const std::string lowered = ascii_lower(*mode);
  return lowered == "videoretalk" || lowered == "video-retalk";
}

VideoRetalkSettings resolve_video_retalk_settings(const Json& settings) {
  const auto route = ai_model_manager::AiModelManager::resolve(settings, ai_model_manager::AiModelScope::Video);
  VideoRetalkSettings resolved;
  if (route && !is_blank(route->base_url)) {
    resolved.base_url = http_utils::normalize_base_url(route->base_url);
  } else if (auto endpoint = payload_string(settings, "video_endpoint")) {
    resolved.base_url = http_utils::normalize_base_url(*endpoint);
  } else {
    resolved.base_url = official_support::official_base_url_from_settings(settings);
  }
  const std::optional<std::string> route_key = route ? retalk_non_blank(route->api_key) : std::nullopt;
  std::array<std::optional<std::string>, 5> candidates = {
      route_key, payload_string(settings, "video_api_key"),
      retalk_non_blank(auth::official_ai_api_key_from_settings(settings)),
      payload_string(settings, "api_key"), std::nullopt};
  if (media_generation::is_vantor_official_endpoint(resolved.base_url)) {
    // The official gateway bills the signed-in account, so its own session comes first.
    candidates = {retalk_non_blank(auth::official_access_token_from_settings(settings)), candidates[0],
                  candidates[1], candidates[2], candidates[3]};
  }
  for (auto& candidate : candidates) {
    if (candidate) {
      resolved.key = std::move(candidate);
      break;
    }
  }
  return resolved;
}

std::string video_retalk_route_url(std::string_view base_url, std::string_view route) {
  std::string base = http_utils::normalize_base_url(base_url);
  if (const auto at = base.find("/ai/video-retalk/"); at != std::string::npos) {
    base.resize(at);
  } else if (const auto videos = base.find("/videos/"); videos != std::string::npos) {
    base.resize(videos);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(route);
}

std::optional<std::string> video_retalk_payload_string(const Json& request,
                                                       const std::pair<std::string_view, std::string_view>& keys) {
  for (std::string_view key : {keys.first, keys.second}) {
    if (auto text = payload_string(request, key)) return text;
    if (auto text = retalk_pointer_string(request, key)) return text;
  }
  return std::nullopt;
}

Result<Json> build_video_retalk_request_body(const Json& request) {
  const auto video_url = video_retalk_payload_string(request, {"video_url", "videoUrl"});
  if (!video_url) return fail("media.videoRetalk requires input.video_url or videoUrl");
  const auto audio_url = video_retalk_payload_string(request, {"audio_url", "audioUrl"});
  if (!audio_url) return fail("media.videoRetalk requires input.audio_url or audioUrl");
  for (const auto& [name, url] : {std::pair{"video_url", &*video_url}, std::pair{"audio_url", &*audio_url}}) {
    if (!retalk_is_remote_url(*url)) {
      return fail(fmt::format("media.videoRetalk requires a remote {}; upload local files before submitting VideoRetalk",
                              name));
    }
  }
  auto duration = retalk_duration_seconds(request);
  if (!duration) return fail(std::move(duration.error()));
  const auto resolution = payload_string(request, "resolution");
  if (!resolution) return fail("media.videoRetalk requires resolution for billing");

  Json parameters = Json::object();
  if (const Json* given = json_member(&request, "parameters"); given && given->is_object()) parameters = *given;
  const Json* extension = json_member(&request, "video_extension");
  if (!extension) extension = json_member(&request, "videoExtension");
  if (extension && extension->is_boolean()) parameters["video_extension"] = *extension;

  return Json{{"input", Json{{"video_url", std::string(trim_text(*video_url))},
                             {"audio_url", std::string(trim_text(*audio_url))}}},
              {"parameters", std::move(parameters)},
              {"duration_seconds", *duration},
              {"resolution", *resolution}};
}

std::optional<std::string> extract_video_retalk_output_url(const Json& answer) {
  for (std::string_view pointer : kRetalkOutputUrlPointers) {
    if (auto url = retalk_remote_url_of(retalk_path_member(answer, pointer))) return url;
  }
  const Json* data = json_member(&answer, "data");
  if (!data || !data->is_array()) return std::nullopt;
  for (const Json& element : *data) {
    for (std::string_view key : kRetalkOutputUrlKeys) {
      if (auto url = retalk_remote_url_of(json_member(&element, key))) return url;
    }
  }
  return std::nullopt;
}

}  // namespace vantor::media_runtime
