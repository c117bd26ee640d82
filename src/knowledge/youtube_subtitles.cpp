#include "knowledge/youtube_subtitles.h"

#include <memory>
#include <system_error>

#include "base/async.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "helpers/json_files.h"
#include "knowledge/meta_file_lock.h"
#include "knowledge/projection.h"
#include "knowledge/youtube_entries.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "workspace/loaders/readers.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

Json nullable_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A name that stays inside the folder it is joined to.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  return !fs::path(std::string(name)).is_absolute();
}

void run_subtitle_job(const state::AppHandle& app, const std::string& entry_id, const std::string& title,
                      const std::string& video_url, const fs::path& folder) {
  AppState* state = state::managed_state(app);
  if (state == nullptr) return;
  append_debug_log_state(*state, "[Vantor YouTube] background processing skipped: videoId=" + entry_id +
                                     " title=" + title + " url=" + video_url);
  const std::optional<std::string> error(std::string{kYoutubeDownloaderRemoved});
  Result<void> done = write_youtube_meta_status(folder, "failed", false, std::nullopt, error);
  if (done) done = emit_youtube_processing_event(app, *state, entry_id, "failed", false, error);
  if (!done) {
    append_debug_log_state(*state, "[Vantor YouTube] background processing writeback failed: videoId=" + entry_id +
                                       " error=" + done.error().message());
  }
}

}  // namespace

void spawn_youtube_subtitle_processing(const state::AppHandle& app, std::string entry_id, std::string title,
                                       std::string video_url, fs::path folder) {
  // The job outlives the call: it keeps an owned handle of the same shell and state.
  std::shared_ptr<const state::AppHandle> owned = state::shared_app_handle(app);
  if (!owned) {
    if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) {
      owned = std::make_shared<state::ManagedAppHandle>(managed->shell(), managed->shared_state());
    }
  }
  if (!owned) return;
  base::post_blocking([owned, entry_id = std::move(entry_id), title = std::move(title),
                          video_url = std::move(video_url), folder = std::move(folder)] {
    run_subtitle_job(*owned, entry_id, title, video_url, folder);
  });
}

Result<void> write_youtube_meta_status(const fs::path& folder, std::string_view status, bool has_subtitle,
                                       const std::optional<std::string>& subtitle_file,
                                       const std::optional<std::string>& subtitle_error) {
  const fs::path meta_file = folder / "meta.json";
  MetaFileLock lock(meta_file);
  Json meta = helpers::read_json_value_or(meta_file, Json::object());
  if (!meta.is_object()) meta = Json::object();
  meta["status"] = std::string(status);
  meta["hasSubtitle"] = has_subtitle;
  meta["subtitleFile"] = nullable_text(subtitle_file);
  meta["subtitleError"] = nullable_text(subtitle_error);
  return write_json_file_atomically(meta_file, meta);
}

Result<void> emit_youtube_processing_event(const state::AppHandle& app, AppState& state, std::string_view entry_id,
                                           std::string_view status, bool has_subtitle,
                                           const std::optional<std::string>& subtitle_error) {
  return refresh_knowledge_projection_and_emit(
      &app, state,
      KnowledgeEvent{"knowledge:youtube-video-updated", Json{{"hasSubtitle", has_subtitle},
                                                            {"noteId", std::string(entry_id)},
                                                            {"status", std::string(status)},
                                                            {"subtitleError", nullable_text(subtitle_error)}}});
}

Result<Json> retry_youtube_subtitle(const state::AppHandle& app, AppState& state, std::string_view entry_id) {
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);
  auto found = youtube_video_by_id(state, entry_id);
  if (!found) return fail(found.error());
  if (!*found) return Json{{"error", "视频记录不存在"}, {"success", false}};
  const store::YoutubeVideoRecord& video = **found;
  if (!video.folder_path) return Json{{"error", "缺少视频目录，无法重试字幕下载"}, {"success", false}};
  const fs::path folder(*video.folder_path);

  if (!trim_text(video.video_url).empty()) {
    if (auto meta = workspace::loaders::read_json_file(folder / "meta.json")) {
      if (auto file = youtube_subtitle_file_from_meta(*meta); file && is_plain_file_name(*file)) {
        std::error_code ignored;
        fs::remove(folder / *file, ignored);
      }
    }
  }
  if (auto written = write_youtube_meta_status(folder, "processing", false, std::nullopt, std::nullopt); !written) {
    return fail(written.error());
  }
  if (auto emitted = emit_youtube_processing_event(app, state, entry_id, "processing", false, std::nullopt);
      !emitted) {
    return fail(emitted.error());
  }
  spawn_youtube_subtitle_processing(app, video.id, video.title, video.video_url, folder);
  return Json{{"status", "processing"}, {"success", true}};
}

}  // namespace vantor::knowledge
