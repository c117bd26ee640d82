#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/advisor_ops/operations.h"
#include "persistence/saved_store_change.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "workspace/loaders/advisor_loaders.h"

namespace vantor::commands::advisor_ops {

namespace advisor_youtube_ops {

Json removed() { return Json{{"error", std::string(workspace::loaders::kYtdlpRemoved)}, {"success", false}}; }
Json unknown_advisor() { return Json{{"error", "成员不存在"}, {"success", false}}; }

Json default_channel(const std::optional<Json>& existing) {
  return workspace::loaders::build_advisor_youtube_channel(existing ? &*existing : nullptr, kDefaultYoutubeChannelUrl, kDefaultYoutubeChannelId);
}

// A stored channel object whose "backgroundEnabled" is the JSON value true.
bool background_enabled(const store::AdvisorRecord& advisor) {
  const auto& channel = advisor.youtube_channel;
  return channel && channel->is_object() && channel->contains("backgroundEnabled") &&
         channel->at("backgroundEnabled") == Json(true);
}

const store::AdvisorRecord* find_advisor(const store::AppStore& store, std::string_view id) {
  for (const auto& advisor : store.advisors) {
    if (advisor.id == id) return &advisor;
  }
  return nullptr;
}

}  // namespace advisor_youtube_ops

Result<Json> refresh_advisor_videos(AppState& state, std::string_view advisor_id) {
  using namespace advisor_youtube_ops;
  auto value = persistence::with_store(state, [&](const store::AppStore& store) -> Json {
    const store::AdvisorRecord* advisor = find_advisor(store, advisor_id);
    if (!advisor) return unknown_advisor();
    return advisor->youtube_channel && !advisor->youtube_channel->is_null() ? *advisor->youtube_channel
                                                                             : default_channel(std::nullopt);
  });
  if (!value) return fail(value.error());
  if (value->is_object() && value->contains("success") && value->at("success") == Json(false)) {
    return std::move(*value);
  }
  // The channel address would be fetched here; the downloader is no longer shipped.
  return removed();
}

Result<Json> get_advisor_videos(AppState& state, const AdvisorIdRequest& request) {
  const std::string id = request.advisor_id.value_or("");
  return persistence::with_store(state, [&](const store::AppStore& store) {
    std::vector<store::AdvisorVideoRecord> videos;
    for (const auto& video : store.advisor_videos) {
      if (video.advisor_id == id) videos.push_back(video);
    }
    std::stable_sort(videos.begin(), videos.end(),
                     [](const auto& a, const auto& b) { return a.published_at > b.published_at; });
    Json list = Json::array();
    for (const auto& video : videos) list.push_back(record_io::to_value(video));
    const store::AdvisorRecord* advisor = advisor_youtube_ops::find_advisor(store, id);
    Json channel = advisor && advisor->youtube_channel ? *advisor->youtube_channel : Json(nullptr);
    return Json{{"success", true}, {"videos", list}, {"youtubeChannel", channel}};
  });
}

Result<Json> retry_failed_advisor_videos(const state::AppHandle& app, AppState& state, const AdvisorIdRequest& request) {
  const std::string id = request.advisor_id.value_or("");
  if (auto folder = workspace::loaders::advisor_knowledge_dir(state, id); !folder) return fail(folder.error());
  auto count = persistence::saved_store_mut<&store::AppStore::advisor_videos>(state, [&](store::AppStore& store) {
    std::int64_t failed = 0;
    for (auto& video : store.advisor_videos) {
      if (video.advisor_id != id || video.status != "failed") continue;
      video.error_message = video.video_url ? std::string(workspace::loaders::kYtdlpRemoved) : std::string("missing video url");
      ++video.retry_count;
      ++failed;
    }
    return failed;
  });
  if (!count) return fail(count.error());
  emit_advisors_changed(app, id);
  return Json{{"failCount", *count}, {"success", true}, {"successCount", 0}};
}

Result<Json> download_advisor_video(const state::AppHandle& app, AppState& state, const AdvisorVideoRequest& request) {
  const std::string advisor_id = request.advisor_id.value_or("");
  const std::string video_id = request.video_id.value_or("");
  auto folder = workspace::loaders::advisor_knowledge_dir(state, advisor_id);
  if (!folder) return fail(folder.error());
  auto video = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::AdvisorVideoRecord> {
    for (const auto& v : store.advisor_videos) {
      if (v.id == video_id && v.advisor_id == advisor_id) return v;
    }
    return std::nullopt;
  });
  if (!video) return fail(video.error());
  if (!*video) return Json{{"error", "视频不存在"}, {"success", false}};
  if (!(*video)->video_url) return Json{{"error", "视频缺少 YouTube URL"}, {"success", false}};
  auto downloaded =
      workspace::loaders::download_ytdlp_subtitle(*(*video)->video_url, *folder, helpers::slug_from_relative_path(video_id));
  const std::string error = downloaded ? std::string() : downloaded.error().message();
  auto marked = persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (auto& v : store.advisor_videos) {
      if (v.id != video_id || v.advisor_id != advisor_id) continue;
      v.status = "failed";
      v.error_message = error;
      v.updated_at = now_iso();
      break;
    }
  });
  if (!marked) return fail(marked.error());
  emit_advisors_changed(app, advisor_id);
  return Json{{"error", error}, {"success", false}};
}

Result<Json> fetch_youtube_info(const YoutubeInfoRequest&) { return advisor_youtube_ops::removed(); }

Result<Json> youtube_runner_status(AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    const bool enabled =
        std::any_of(store.advisors.begin(), store.advisors.end(), advisor_youtube_ops::background_enabled);
    return Json{{"status",
                 {{"enabled", enabled},
                  {"isTicking", false},
                  {"lastError", nullptr},
                  {"lastTickAt", store.legacy_imported_at ? Json(*store.legacy_imported_at) : Json(nullptr)},
                  {"nextTickAt", nullptr},
                  {"tickIntervalMinutes", 180}}},
                {"success", true}};
  });
}

Result<Json> youtube_runner_run_now(AppState& state, const AdvisorIdRequest& request) {
  const auto& wanted = request.advisor_id;
  auto ids = persistence::with_store(state, [&](const store::AppStore& store) {
    std::vector<std::string> chosen;
    for (const auto& advisor : store.advisors) {
      if (wanted ? advisor.id == *wanted : advisor_youtube_ops::background_enabled(advisor)) {
        chosen.push_back(advisor.id);
      }
    }
    return chosen;
  });
  if (!ids) return fail(ids.error());
  for (const auto& id : *ids) (void)refresh_advisor_videos(state, id);
  return Json{{"processed", ids->size()}, {"success", true}};
}

Result<Json> update_advisor_youtube_settings(AppState& state, const YoutubeSettingsRequest& request) {
  const std::string id = request.advisor_id.value_or("");
  const Json settings = request.settings.value_or(Json::object());
  return persistence::saved_store_mut<&store::AppStore::advisors>(state, [&](store::AppStore& store) -> Json {
    for (auto& advisor : store.advisors) {
      if (advisor.id != id) continue;
      Json channel = advisor.youtube_channel && !advisor.youtube_channel->is_null()
                         ? *advisor.youtube_channel
                         : advisor_youtube_ops::default_channel(std::nullopt);
      if (!channel.is_object()) channel = Json::object();
      if (settings.is_object()) {
        for (const auto& [key, value] : settings.items()) channel[key] = value;
      }
      channel["lastBackgroundError"] = nullptr;
      advisor.youtube_channel = channel;
      advisor.updated_at = now_iso();
      return Json{{"success", true}, {"youtubeChannel", channel}};
    }
    return advisor_youtube_ops::unknown_advisor();
  });
}

Result<Json> download_youtube_subtitles(const YoutubeSubtitlesRequest& request) {
  const std::int64_t count = request.video_count.value_or(10);
  return Json{{"error", std::string(workspace::loaders::kYtdlpRemoved)},
              {"failCount", std::max<std::int64_t>(1, count)},
              {"success", false},
              {"successCount", 0}};
}

}  // namespace vantor::commands::advisor_ops
