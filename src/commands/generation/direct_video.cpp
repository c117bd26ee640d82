#include "commands/generation/direct_video.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "commands/generation/generation_channel.h"
#include "commands/generation/generation_log.h"
#include "helpers/manuscript_package_paths.h"
#include "http_utils/checked_download.h"
#include "http_utils/curl_requests.h"
#include "media_generation/generation_settings.h"
#include "media_generation/response_readers.h"
#include "media_generation/video_generation.h"
#include "media_runtime/video_download_worker.h"
#include "persistence/store_access.h"
#include "platform/stamped_file.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/local_files.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/workspace.h"

namespace vantor::commands::generation {
namespace {

// The members of a video request the direct path decides on, each as given; one the
// request lacks stays discarded. The request is the caller's own content: the provider
// body and the route are read from it whole, so every other key passes on.
struct DirectVideoWire {
  Json count = Json::value_t::discarded, title = Json::value_t::discarded;
  Json project_id = Json::value_t::discarded, prompt = Json::value_t::discarded;
  Json provider = Json::value_t::discarded, provider_template = Json::value_t::discarded;
  Json model = Json::value_t::discarded, aspect_ratio = Json::value_t::discarded;
  Json size = Json::value_t::discarded, quality = Json::value_t::discarded;
  Json generation_mode = Json::value_t::discarded, duration_seconds = Json::value_t::discarded;
  Json reference_images = Json::value_t::discarded;
};

}  // namespace
}  // namespace vantor::commands::generation

namespace vantor {

VANTOR_RECORD(commands::generation::DirectVideoWire, "DirectVideoWire",
    defaulted("count", &R::count), defaulted("title", &R::title), defaulted("projectId", &R::project_id),
    defaulted("prompt", &R::prompt), defaulted("provider", &R::provider),
    defaulted("providerTemplate", &R::provider_template), defaulted("model", &R::model),
    defaulted("aspectRatio", &R::aspect_ratio), defaulted("size", &R::size),
    defaulted("quality", &R::quality), defaulted("generationMode", &R::generation_mode),
    defaulted("durationSeconds", &R::duration_seconds), defaulted("referenceImages", &R::reference_images));

}  // namespace vantor

namespace vantor::commands::generation {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxDirectVideos = 4;
constexpr std::int64_t kDefaultVideoSeconds = 5;
constexpr std::size_t kVideoPromptTitleChars = 24;
// Stamps tried for a downloaded video before giving up when other writers keep taking them.
constexpr int kStoredVideoNameAttempts = 16;

// What one call reads of its payload once. `record` holds the fields every video of the
// call shares, copied from the payload as they are.
struct DirectVideoRequest {
  std::int64_t count = 1;
  std::optional<std::string> title;
  store::MediaAssetRecord record;
  std::string generation_mode = "text-to-video";
  std::int64_t duration_seconds = kDefaultVideoSeconds;
  std::size_t reference_images = 0;
};

// The video members of a request, read once. Every member takes any value, so the read
// cannot fail on an object; anything else has none of them.
DirectVideoWire read_direct_video_wire(const Json& payload) {
  DirectVideoWire wire;
  if (!payload.is_object()) return wire;
  std::string error;
  (void)record_io::read_record_value_impl(Json(payload), wire, error);
  return wire;
}

std::int64_t video_count(const DirectVideoWire& wire) {
  return std::clamp<std::int64_t>(json_whole_i64(&wire.count).value_or(1), 1, kMaxDirectVideos);
}

DirectVideoRequest read_direct_video_request(const Json& payload) {
  const DirectVideoWire wire = read_direct_video_wire(payload);
  DirectVideoRequest request;
  request.count = video_count(wire);
  request.title = payload_value_as_string(wire.title);
  store::MediaAssetRecord& record = request.record;
  record.source = "generated";
  record.project_id = payload_value_as_string(wire.project_id);
  record.prompt = payload_value_as_string(wire.prompt);
  record.provider = payload_value_as_string(wire.provider);
  record.provider_template = payload_value_as_string(wire.provider_template);
  record.model = payload_value_as_string(wire.model);
  record.aspect_ratio = payload_value_as_string(wire.aspect_ratio);
  record.size = payload_value_as_string(wire.size);
  record.quality = payload_value_as_string(wire.quality);
  record.mime_type = "video/mp4";
  if (wire.generation_mode.is_string()) request.generation_mode = wire.generation_mode.get<std::string>();
  request.duration_seconds = json_whole_i64(&wire.duration_seconds).value_or(kDefaultVideoSeconds);
  if (wire.reference_images.is_array()) request.reference_images = wire.reference_images.size();
  return request;
}

// The provider of the call. A base URL named by the payload is the caller's own address:
// it gets the payload's key or none, never a key kept in the settings or the cloud
// account.
std::optional<media_generation::VideoGenerationSettings> resolve_direct_video_provider(const Json& settings,
                                                                                       const Json& payload) {
  const Json* overrides = payload.is_object() ? &payload : nullptr;
  auto provider = media_generation::resolve_video_generation_settings_with_override(settings, overrides);
  if (!provider) return provider;
  const bool endpoint_from_payload =
      ai_model_manager::override_string(overrides, {"baseURL", "baseUrl", "base_url"}).has_value();
  if (endpoint_from_payload) provider->api_key = ai_model_manager::override_string(overrides, {"apiKey", "api_key"});
  return provider;
}

struct StoredVideo {
  fs::path full_path;
  std::string relative_path;
};

// Moves a finished file onto a new "generated/media-<ms>-<n>.mp4" that no one else has:
// the milliseconds rise with every name this process makes, and the move never replaces
// a file.
Result<fs::path> place_video_file(const fs::path& folder, std::int64_t index, const fs::path& finished) {
  for (int attempt = 0; attempt < kStoredVideoNameAttempts; ++attempt) {
    const fs::path target = folder / fmt::format("media-{}-{}.mp4", unique_ms(), index);
    if (::renameat2(AT_FDCWD, finished.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return fail(last_os_error());
  }
  return fail("no free name for the downloaded video in " + folder.string());
}

StoredVideo stored_video_at(const fs::path& path) {
  return StoredVideo{path, "generated/" + path.filename().string()};
}

// Fetches the video address the provider gave through the checked media download (http
// and https only, the address checked and pinned, redirects checked, no proxy, the video
// cap, playlists refused; the provider's own host may be local) and streams the body into
// a new file of the media folder; nothing is left behind when it fails.
Result<StoredVideo> download_video_file(const fs::path& media_folder, std::int64_t index, const std::string& url,
                                        std::string_view source_endpoint) {
  const fs::path folder = media_folder / "generated";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  const http_utils::DownloadFile file{folder / fmt::format("media-{}.mp4", index),
                                      [&](const fs::path& finished) { return place_video_file(folder, index, finished); }};
  auto placed = media_runtime::download_ready_video_to_file(url, source_endpoint, file);
  if (!placed) return fail(std::move(placed.error()));
  return stored_video_at(*placed);
}

// Writes the bytes to a new "generated/media-<ms>-<n>.mp4" that no one else has: the
// milliseconds rise with every name this process makes, and the file is created
// exclusively (a link is not followed), so two calls never write into one file.
Result<StoredVideo> store_video_file(const fs::path& media_folder, std::int64_t index, std::string_view bytes) {
  auto file = platform::write_stamped_file(
      media_folder / "generated", unique_ms(), [&](std::int64_t stamp) { return fmt::format("media-{}-{}.mp4", stamp, index); },
      bytes);
  if (!file) return fail(std::move(file.error()));
  return stored_video_at(file->path);
}

store::MediaAssetRecord direct_video_asset_record(const DirectVideoRequest& request, std::int64_t index, const StoredVideo& video,
                                    const std::optional<std::string>& thumbnail_url) {
  store::MediaAssetRecord record = request.record;
  record.id = make_id("media");
  record.title = direct_video_item_title(request.title, record.prompt, index, request.count);
  if (auto hash = workspace::file_content_hash(video.full_path)) record.content_hash = std::move(*hash);
  record.relative_path = video.relative_path;
  record.absolute_path = utf8_lossy(video.full_path.string());
  record.preview_url = helpers::file_url_for_path(video.full_path);
  record.thumbnail_url = thumbnail_url;
  record.created_at = now_rfc3339();
  record.updated_at = now_rfc3339();
  record.exists = true;
  return record;
}

// One item: submit, follow the task, store the file and its poster frame.
class DirectVideoItem {
 public:
  DirectVideoItem(const state::AppHandle& app, const RuntimeToolLogContext& log_context, std::string label)
      : app_(app), log_context_(log_context), label_(std::move(label)) {}

  void report(std::string_view message) const {
    emit_video_generation_progress(app_, log_context_, fmt::format("{}：{}", label_, message));
  }

  // The video's file, from the bytes of the create reply or from the address the task
  // ends with (streamed to disk).
  Result<StoredVideo> fetch(const media_generation::VideoGenerationSettings& provider, const std::string& model,
                            const Json& payload, const fs::path& media_folder, std::int64_t index) const {
    auto reply = media_generation::run_video_generation_request(
        provider.endpoint, provider.api_key, model, media_generation::read_video_generation_request(payload));
    if (!reply) {
      report(fmt::format("提交 provider 请求失败：{}", reply.error()));
      return fail(std::move(reply.error()));
    }
    describe_create_reply(*reply);

    const Json& first = media_generation::extract_first_media_result(*reply);
    if (const Json* inline_data = json_member(&first, "b64_json"); inline_data && inline_data->is_string()) {
      report("provider 已直接返回视频数据，正在写入媒体库。");
      auto bytes = http_utils::decode_base64_bytes(inline_data->get_ref<const std::string&>());
      if (!bytes) return fail(std::move(bytes.error()));
      return store_video_file(media_folder, index, *bytes);
    }

    auto url = media_generation::poll_video_generation_result(
        provider.endpoint, provider.api_key, model, *reply,
        [this](std::string_view message) { report(message); });
    if (!url) return fail(std::move(url.error()));
    report("任务已完成，开始下载视频结果。");
    auto stored = download_video_file(media_folder, index, *url, provider.endpoint);
    if (!stored) {
      report(fmt::format("下载生成结果失败：{}", stored.error()));
      return fail(std::move(stored.error()));
    }
    return stored;
  }

 private:
  void describe_create_reply(const Json& reply) const {
    if (auto task = media_generation::extract_task_id_details(reply)) {
      report(fmt::format("create_response task_id[{}]={}", task->key, task->id));
    } else {
      report("create_response task_id=<missing>");
      report(fmt::format("create_response body={}", summarize_json_for_log(reply)));
    }
    if (auto status = media_generation::extract_video_generation_status_details(reply)) {
      report(fmt::format("create_response api_status[{}]={}", status->source, status->status));
    }
    if (auto status_url = media_generation::extract_status_url(reply); status_url && !is_blank(*status_url)) {
      report(fmt::format("create_response status_url={}", *status_url));
    }
  }

  const state::AppHandle& app_;
  const RuntimeToolLogContext& log_context_;
  std::string label_;
};

}  // namespace

std::int64_t direct_video_count(const Json& payload) { return video_count(read_direct_video_wire(payload)); }

std::string direct_video_item_label(std::int64_t index, std::int64_t count) {
  if (count == 1) return "视频任务";
  return fmt::format("第 {}/{} 个视频", index, count);
}

std::optional<std::string> direct_video_item_title(const std::optional<std::string>& title,
                                                   const std::optional<std::string>& prompt,
                                                   std::int64_t index, std::int64_t count) {
  std::optional<std::string> chosen = title;
  if (!chosen && prompt) chosen = std::string(take_chars(*prompt, kVideoPromptTitleChars));
  if (chosen && count > 1) *chosen += fmt::format(" {}", index);
  return chosen;
}

Result<DirectVideoResult> generate_videos_direct(const state::AppHandle& app, AppState& state,
                                                 const Json& payload) {
  const DirectVideoRequest request = read_direct_video_request(payload);
  auto settings = projected_generation_settings(state);
  if (!settings) return fail(std::move(settings.error()));
  const auto provider = resolve_direct_video_provider(*settings, payload);
  const RuntimeToolLogContext log_context = runtime_tool_log_context_from_payload(payload);
  auto media_folder = workspace::media_root(state);
  if (!media_folder) return fail(std::move(media_folder.error()));

  DirectVideoResult result;
  result.title = request.title;
  result.prompt = request.record.prompt;
  result.project_id = request.record.project_id;
  for (std::int64_t index = 1; index <= request.count; ++index) {
    if (!provider) return fail("video generation requires a configured video provider");
    const std::string model = request.record.model.value_or(provider->model);
    const DirectVideoItem item(app, log_context, direct_video_item_label(index, request.count));
    item.report(fmt::format("开始请求 provider，mode={}，model={}，duration={}s，referenceImages={}。",
                            request.generation_mode, model, request.duration_seconds, request.reference_images));

    auto stored = item.fetch(*provider, model, payload, *media_folder, index);
    if (!stored) return fail(std::move(stored.error()));
    const std::optional<std::string> thumbnail = workspace::loaders::ensure_video_thumbnail_for_path(app, state, stored->full_path);
    item.report(fmt::format("已写入媒体库 {}。", utf8_lossy(stored->full_path.string())));
    result.assets.push_back(direct_video_asset_record(request, index, *stored, thumbnail));
  }
  return result;
}

}  // namespace vantor::commands::generation
