// src/media_generation/video_generation.cpp
#include "media_generation/video_generation.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <tuple>
#include <utility>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_json.h"
#include "http_utils/checked_download.h"
#include "http_utils/curl_requests.h"
#include "http_utils/error_details.h"
#include "media_generation/generation_settings.h"
#include "media_generation/media_transfer.h"
#include "media_generation/response_readers.h"
#include "record_io/codec.h"

namespace vantor::media_generation {
namespace {

// The keys of a body a video task reads, each as given; the settling below decides what
// a value of another kind means.
struct VideoRequestWire {
  Json prompt, generation_mode, driving_audio, first_clip, aspect_ratio, resolution, generate_audio, count;
  Json duration_seconds, duration_seconds_snake, duration, seconds;
  Json reference_images, images, reference_images_snake, image_urls, image_urls_snake;
};

}  // namespace
}  // namespace vantor::media_generation

namespace vantor {

VANTOR_RECORD(media_generation::VideoRequestWire, "VideoGenerationRequest",
    defaulted("prompt", &R::prompt), defaulted("generationMode", &R::generation_mode),
    defaulted("drivingAudio", &R::driving_audio), defaulted("firstClip", &R::first_clip),
    defaulted("aspectRatio", &R::aspect_ratio), defaulted("resolution", &R::resolution),
    defaulted("generateAudio", &R::generate_audio), defaulted("count", &R::count),
    defaulted("durationSeconds", &R::duration_seconds),
    defaulted("duration_seconds", &R::duration_seconds_snake), defaulted("duration", &R::duration),
    defaulted("seconds", &R::seconds), defaulted("referenceImages", &R::reference_images),
    defaulted("images", &R::images), defaulted("reference_images", &R::reference_images_snake),
    defaulted("imageUrls", &R::image_urls), defaulted("image_urls", &R::image_urls_snake));

}  // namespace vantor

namespace vantor::media_generation {
namespace {

// Providers read one input under different member names; the body carries all of them.
void set_members(Json& body, std::initializer_list<std::string_view> keys, const Json& value) {
  for (std::string_view key : keys) body[std::string(key)] = value;
}

Json media_entry(std::string_view type, const std::string& url) { return Json{{"type", type}, {"url", url}}; }

// The text made fetchable for a remote service; absent when there is none or it
// normalises to nothing.
Result<std::optional<std::string>> remote_media_member(const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>();
  auto remote = normalize_media_value_for_remote(*value);
  if (!remote) return fail(remote.error());
  return normalize_optional_string(std::move(*remote));
}

// A JSON integer within the signed 64-bit range, or a text holding one.
std::optional<std::int64_t> duration_number(const Json& value) {
  if (value.is_number_integer()) return json_whole_i64(&value);
  if (value.is_string()) return parse_i64_decimal(trim_text(value.get_ref<const std::string&>()));
  return std::nullopt;
}


std::string_view clip_length_bucket(std::int64_t duration) {
  if (duration <= 6) return "4";
  if (duration <= 10) return "8";
  return "12";
}

std::string_view frame_size(bool portrait, bool full_hd) {
  if (full_hd) return portrait ? "1024x1792" : "1792x1024";
  return portrait ? "720x1280" : "1280x720";
}

void add_reference_guided_members(Json& body, const std::vector<std::string>& references,
                                  const std::optional<std::string>& audio, bool gateway) {
  if (!references.empty()) {
    if (gateway) {
      Json media = Json::array();
      for (const std::string& reference : references) media.push_back(media_entry("reference_image", reference));
      body["media"] = std::move(media);
    }
    set_members(body, {"images", "reference_images", "reference_image_urls", "image_urls"}, Json(references));
    set_members(body, {"image", "image_url", "reference_image", "img_url"}, Json(references.front()));
  }
  if (audio) set_members(body, {"reference_voice", "reference_voice_url", "audio_url"}, Json(*audio));
}

void add_first_last_frame_members(Json& body, const std::vector<std::string>& references,
                                  const std::optional<std::string>& audio) {
  std::optional<std::string> first_frame, last_frame;
  if (!references.empty()) first_frame = normalize_optional_string(references[0]);
  if (references.size() >= 2) last_frame = normalize_optional_string(references[1]);
  if (!first_frame && !last_frame) return;

  body["video_mode"] = "first_last_frame";
  Json media = Json::array();
  if (first_frame) media.push_back(media_entry("first_frame", *first_frame));
  if (last_frame) media.push_back(media_entry("last_frame", *last_frame));
  if (audio) media.push_back(media_entry("driving_audio", *audio));
  body["media"] = std::move(media);
  if (first_frame) set_members(body, {"image", "image_url", "reference_image", "img_url"}, Json(*first_frame));
  if (last_frame) {
    Json frames = Json::array();
    if (first_frame) frames.push_back(*first_frame);
    frames.push_back(*last_frame);
    body["images"] = std::move(frames);
    set_members(body, {"last_frame", "last_frame_url", "last_image_url"}, Json(*last_frame));
  }
  if (audio) set_members(body, {"audio_url", "driving_audio_url"}, Json(*audio));
}

// "[url] HTTP status summary", without the key the request carried should the provider
// have echoed it.
std::string http_error_text(std::string_view url, const http_utils::CurlJsonResponse& answer,
                            const std::optional<std::string>& api_key) {
  return http_utils::without_key(fmt::format("[{}] HTTP {} {}", url, answer.status, summarize_json_body(answer.body)),
                                 api_key);
}

bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

// Every status request and submission speaks the same way: the key as bearer token, no
// time limit of its own, one sign-in refresh on 401 and one retry on a broken connection.
Result<http_utils::CurlJsonResponse> send_video_exchange(std::string_view method, std::string_view url,
                                                         const std::optional<std::string>& api_key,
                                                         const std::optional<Json>& body) {
  return http_utils::run_curl_json_response_attempt(method, url, api_key, {}, body, std::nullopt,
                                                    /*refresh_on_401=*/true, /*allow_http11_retry=*/true);
}

// The video address of an answer. Members naming the task's status address are left
// out of the search: they say where to ask, and taking one for the video would end the
// wait with a status page in place of the clip.
std::optional<std::string> video_address_in(const Json& answer) {
  if (!answer.is_object() || !extract_status_url(answer)) return extract_media_url(answer);
  Json rest = Json::object();
  for (const auto& [key, value] : answer.items()) {
    if (!extract_status_url(Json{{key, value}})) rest[key] = value;
  }
  return extract_media_url(rest);
}

bool is_terminal_failure(std::string_view status) {
  for (std::string_view word : {"failed", "error", "cancel"}) {
    if (status.find(word) != std::string_view::npos) return true;
  }
  return false;
}

class VideoTaskWait {
 public:
  VideoTaskWait(std::string_view endpoint, const std::optional<std::string>& api_key, std::string_view model,
                TaskIdDetails task, const VideoProgressCallback& progress)
      : endpoint_(endpoint), api_key_(api_key), model_(model), task_(std::move(task)), progress_(progress) {}

  Result<std::string> poll_by_query();
  Result<std::string> poll_by_get(const std::string& address, bool send_key);

 private:
  void report(std::string_view line) const {
    if (progress_) progress_(line);
  }
  static void sleep_before_attempt() { std::this_thread::sleep_for(std::chrono::seconds(kVideoPollIntervalSecs)); }

  void report_status_line(int attempt, const Json& answer) const {
    if (auto status = extract_video_generation_status_details(answer)) {
      report(fmt::format("poll#{} api_status[{}]={}", attempt, status->source, status->status));
    } else {
      report(fmt::format("poll#{} api_status=<missing>", attempt));
    }
  }

  // The end of the wait that a 2xx status answer decides: its video address, or the
  // task's failure. Nothing while the task is still running.
  std::optional<Result<std::string>> settle(int attempt, const Json& answer) const {
    if (auto url = video_address_in(answer)) {
      report(fmt::format("poll#{} media_url_ready=true", attempt));
      return Result<std::string>(std::move(*url));
    }
    const std::string status = extract_video_generation_status(answer);
    if (!is_terminal_failure(status)) return std::nullopt;
    std::string failure = extract_video_generation_failure_message(answer)
                              .value_or(fmt::format("video generation failed with status {}", status));
    report(fmt::format("provider 任务失败：{}", failure));
    return Result<std::string>(fail(std::move(failure)));
  }

  Result<std::string> timed_out() const {
    std::string error = last_error_.value_or(fmt::format("video generation timed out after {} seconds (task_id={})",
                                                         kVideoPollTimeoutSecs, task_.id));
    report(fmt::format("轮询超时：{}", error));
    return fail(std::move(error));
  }

  std::string_view endpoint_;
  const std::optional<std::string>& api_key_;
  std::string_view model_;
  TaskIdDetails task_;
  const VideoProgressCallback& progress_;
  // The latest transport (or query 404) error; replaced by each new one, never cleared.
  std::optional<std::string> last_error_;
};

Result<std::string> VideoTaskWait::poll_by_query() {
  const std::vector<std::string> urls = build_compatible_video_route_urls(endpoint_, kVideoTaskQueryRoute);
  const Json query{{"model", model_}, {"task_id", task_.id}};
  report(fmt::format("开始轮询 provider 任务状态（POST {}）。", kVideoTaskQueryRoute));
  for (int attempt = 1; attempt <= kVideoPollMaxAttempts; ++attempt) {
    sleep_before_attempt();
    std::optional<std::string> attempt_error;
    bool answered = false;
    for (const std::string& url : urls) {
      auto answer = send_video_exchange("POST", url, api_key_, query);
      if (!answer) {
        attempt_error = last_error_ = fmt::format("[{}] {}", url, answer.error());
        continue;
      }
      if (answer->status == 404) {
        attempt_error = last_error_ = http_error_text(url, *answer, api_key_);
        continue;
      }
      if (!is_success_status(answer->status)) {
        std::string error = http_error_text(url, *answer, api_key_);
        report(fmt::format("poll#{} api_error={}", attempt, error));
        return fail(std::move(error));
      }
      if (!answered) report_status_line(attempt, answer->body);
      answered = true;
      if (auto outcome = settle(attempt, answer->body)) return std::move(*outcome);
    }
    if (answered) continue;
    if (attempt_error) {
      report(fmt::format("poll#{} api_error={}", attempt, *attempt_error));
    } else {
      report(fmt::format("poll#{} api_status=<missing>", attempt));
    }
  }
  return timed_out();
}

Result<std::string> VideoTaskWait::poll_by_get(const std::string& address, bool send_key) {
  const std::optional<std::string> key = send_key ? api_key_ : std::nullopt;
  report(fmt::format("开始轮询 provider 任务状态（GET {}）。", address));
  for (int attempt = 1; attempt <= kVideoPollMaxAttempts; ++attempt) {
    sleep_before_attempt();
    // Without our key there is no sign-in of ours to refresh either.
    auto answer = http_utils::run_curl_json_response_attempt("GET", address, key, {}, std::nullopt, std::nullopt,
                                                             /*refresh_on_401=*/send_key,
                                                             /*allow_http11_retry=*/true);
    if (!answer) {
      last_error_ = answer.error().message();
      report(fmt::format("poll#{} api_error={}", attempt, answer.error()));
      continue;
    }
    if (!is_success_status(answer->status)) {
      std::string error = http_error_text(address, *answer, api_key_);
      report(fmt::format("poll#{} api_error={}", attempt, error));
      return fail(std::move(error));
    }
    report_status_line(attempt, answer->body);
    if (auto outcome = settle(attempt, answer->body)) return std::move(*outcome);
  }
  return timed_out();
}

}  // namespace

namespace {

// Scheme, host and port of an absolute URL, lower-cased, with the scheme's default port.
std::optional<std::string> url_origin(std::string_view url) {
  const std::string normalized = http_utils::normalize_base_url(url);  // the parsed view points into it
  auto parsed = boost::urls::parse_uri(normalized);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  const std::string scheme = ascii_lower(parsed->scheme());
  std::string port(parsed->port());
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return fmt::format("{}://{}:{}", scheme, ascii_lower(parsed->encoded_host()), port);
}

}  // namespace

bool same_url_origin(std::string_view first, std::string_view second) {
  const auto first_origin = url_origin(first);
  return first_origin && first_origin == url_origin(second);
}

VideoGenerationRequest read_video_generation_request(const Json& body) {
  VideoGenerationRequest request;
  if (!body.is_object()) return request;
  VideoRequestWire wire;
  std::string error;
  // Every field takes any value, so the read cannot fail on an object.
  (void)record_io::read_record_value_impl(Json(body), wire, error);
  request.prompt = payload_value_as_string(wire.prompt).value_or("");
  request.generation_mode = payload_value_as_string(wire.generation_mode).value_or("text-to-video");
  request.reference_images = extract_reference_images(
      {&wire.reference_images, &wire.images, &wire.reference_images_snake, &wire.image_urls, &wire.image_urls_snake},
      kMaxVideoReferenceImages);
  request.driving_audio = payload_value_as_string(wire.driving_audio);
  request.first_clip = payload_value_as_string(wire.first_clip);
  request.portrait = payload_value_as_string(wire.aspect_ratio) == "9:16";
  request.full_hd = payload_value_as_string(wire.resolution) == "1080p";
  for (const Json* duration : {&wire.duration_seconds, &wire.duration_seconds_snake, &wire.duration, &wire.seconds}) {
    if (auto seconds = duration_number(*duration)) {
      request.duration_seconds = std::clamp<std::int64_t>(*seconds, 1, 15);
      break;
    }
  }
  request.generate_audio = wire.generate_audio.is_boolean() && wire.generate_audio.get<bool>();
  request.count = std::clamp<std::int64_t>(json_whole_i64(&wire.count).value_or(1), 1, 2);
  return request;
}

Result<Json> build_video_request_body(std::string_view endpoint, std::string_view model,
                                      const VideoGenerationRequest& request) {
  std::string mode = request.generation_mode;

  // Every input is made remote before the mode is looked at: an input that cannot be
  // sent fails the request even in a mode that would not use it.
  std::vector<std::string> references;
  for (const std::string& image : request.reference_images) {
    auto remote = normalize_media_value_for_remote(image);
    if (!remote) return fail(remote.error());
    references.push_back(std::move(*remote));
  }
  auto audio = remote_media_member(request.driving_audio);
  if (!audio) return fail(audio.error());
  auto first_clip = remote_media_member(request.first_clip);
  if (!first_clip) return fail(first_clip.error());

  const bool portrait = request.portrait;
  const bool full_hd = request.full_hd;
  const std::int64_t duration = request.duration_seconds;

  if (mode == "text-to-video" && !references.empty()) mode = "reference-guided";

  Json body = Json::object();
  body["model"] = std::string(model);
  body["prompt"] = request.prompt;
  body["size"] = frame_size(portrait, full_hd);
  body["seconds"] = clip_length_bucket(duration);
  body["n"] = request.count;
  body["generateAudio"] = request.generate_audio;
  const bool gateway = is_vantor_compatible_endpoint(endpoint);
  if (gateway) {
    body["resolution"] = full_hd ? "1080P" : "720P";
    body["duration"] = duration;
  }

  if (mode == "reference-guided") {
    add_reference_guided_members(body, references, *audio, gateway);
  } else if (mode == "first-last-frame") {
    add_first_last_frame_members(body, references, *audio);
  } else if (mode == "continuation") {
    if (*first_clip) {
      body["video_mode"] = "continuation";
      body["media"] = Json::array({media_entry("first_clip", **first_clip)});
      set_members(body, {"first_clip_url", "video_url", "video"}, Json(**first_clip));
    }
  } else if (*audio) {
    set_members(body, {"audio_url", "driving_audio_url"}, Json(**audio));
  }
  return body;
}

std::vector<std::string> build_compatible_video_route_urls(std::string_view endpoint, std::string_view suffix) {
  return {normalize_endpoint(http_utils::normalize_base_url(endpoint), suffix)};
}

std::string video_poll_url(std::string_view endpoint, std::string_view task_id,
                           const std::optional<std::string>& status_url) {
  if (status_url) return *status_url;
  const std::string normalized = http_utils::normalize_base_url(endpoint);
  if (normalized.ends_with("/tasks")) return fmt::format("{}/{}", normalized, task_id);
  if (normalized.find("/tasks/") != std::string::npos) return normalized;
  return fmt::format("{}/tasks/{}", normalized, task_id);
}

Result<Json> run_video_generation_request(std::string_view endpoint, const std::optional<std::string>& api_key,
                                          std::string_view model, const VideoGenerationRequest& request) {
  const std::vector<std::string> urls = build_compatible_video_route_urls(endpoint, kVideoSubmitRoute);
  auto body = build_video_request_body(endpoint, model, request);
  if (!body) return fail(body.error());
  std::optional<std::string> last_error;
  for (const std::string& url : urls) {
    auto answer = send_video_exchange("POST", url, api_key, *body);
    if (!answer) {
      last_error = fmt::format("[{}] {}", url, answer.error());
      continue;
    }
    if (is_success_status(answer->status)) return std::move(answer->body);
    // A missing route may exist under the next candidate; any other status is final.
    if (answer->status != 404) return fail(http_error_text(url, *answer, api_key));
    last_error = http_error_text(url, *answer, api_key);
  }
  return fail(last_error.value_or("video generation request failed"));
}

Result<std::string> poll_video_generation_result(std::string_view endpoint, const std::optional<std::string>& api_key,
                                                 std::string_view model, const Json& submission,
                                                 const VideoProgressCallback& progress) {
  const auto report = [&](std::string_view line) {
    if (progress) progress(line);
  };
  if (auto url = video_address_in(submission)) {
    report("provider 已直接返回视频地址，跳过轮询。");
    return std::move(*url);
  }
  auto task = extract_task_id_details(submission);
  if (!task) return fail("video generation response did not include a task id");
  report(fmt::format("provider 已创建异步任务，task_id={}，来源字段={}。", task->id, task->key));
  if (task->key == "id") {
    report("provider 只返回了通用 id 字段，当前按 task_id 继续轮询；如果后续异常，这里是首要怀疑点。");
  }

  if (is_vantor_compatible_endpoint(endpoint)) {
    return VideoTaskWait(endpoint, api_key, model, std::move(*task), progress).poll_by_query();
  }
  const std::optional<std::string> status_url = extract_status_url(submission);
  const std::string address = video_poll_url(endpoint, task->id, status_url);
  // The provider's answer names the status address: like a media address it may not
  // lead to this machine or the private network, unless to the provider's own host.
  if (status_url) {
    if (auto allowed = http_utils::check_media_address(address, endpoint); !allowed) return fail(allowed.error());
  }
  // The key belongs to the endpoint's host: a status URL elsewhere is asked without it.
  const bool send_key = !status_url || same_url_origin(*status_url, endpoint);
  return VideoTaskWait(endpoint, api_key, model, std::move(*task), progress).poll_by_get(address, send_key);
}

}  // namespace vantor::media_generation
