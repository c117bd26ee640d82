#pragma once

// Subtitle status of saved YouTube videos. No subtitle downloader is built in: the
// background job records that none could be obtained and marks the entry "failed"; a
// retry puts the entry back to "processing" and runs the job again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

inline constexpr std::string_view kYoutubeDownloaderRemoved = "内置 yt-dlp 服务已移除。";

// Starts the job on the blocking pool and returns at once. The job needs the state the
// handle carries; a handle without one only logs nothing and ends.
void spawn_youtube_subtitle_processing(const state::AppHandle& app, std::string entry_id, std::string title,
                                       std::string video_url, std::filesystem::path folder);

// {"success": true, "status": "processing"}, or {"success": false, "error": …} for an
// unknown id or a record without a folder.
Result<Json> retry_youtube_subtitle(const state::AppHandle& app, AppState& state, std::string_view entry_id);

// Sets the four status keys of the folder's meta.json and keeps every other key; a file
// that is missing or holds no object starts from an empty object.
Result<void> write_youtube_meta_status(const std::filesystem::path& folder, std::string_view status,
                                       bool has_subtitle, const std::optional<std::string>& subtitle_file,
                                       const std::optional<std::string>& subtitle_error);

// Refreshes the projection and sends "knowledge:youtube-video-updated"
// {hasSubtitle, noteId, status, subtitleError}.
Result<void> emit_youtube_processing_event(const state::AppHandle& app, AppState& state,
                                           std::string_view entry_id, std::string_view status,
                                           bool has_subtitle, const std::optional<std::string>& subtitle_error);

}  // namespace vantor::knowledge
