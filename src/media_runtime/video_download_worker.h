// src/media_runtime/video_download_worker.h
//
// The last stage of a video job: the ready video (inline Base64 or a download URL) is
// fetched, written atomically into the media folder as an MP4, and registered
// everywhere the rest of the system looks for it: poster image, job artifact, media
// asset and work item, media catalogue, the job's video project; then the job completes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/checked_download.h"
#include "media_runtime/job_records.h"
#include "state/app_handle.h"

namespace SQLite {
class Database;
}

namespace vantor {
class AppState;
}

namespace vantor::media_runtime {

inline constexpr std::string_view kVideoDownloadStage = "video-download";
inline constexpr std::int64_t kVideoDownloadTimeoutSecs = 120;

// The video bytes: the inline Base64 text when given (even empty), else the body of the
// checked download of the URL (http_utils/checked_download.h: http or https only, 120 s,
// the video cap; `source_endpoint`, the endpoint of the configured source that answered,
// is the only host that may be local or private), else "video job did not contain a
// ready artifact".
Result<std::string> video_ready_bytes(const std::optional<std::string>& inline_base64,
                                      const std::optional<std::string>& download_url,
                                      std::string_view source_endpoint = {});

// The checked download of a ready video's URL (as video_ready_bytes fetches it) with the
// body streamed into `file` instead of memory: a temporary sibling while it arrives,
// placed when complete, removed on any failure, so an over-cap or cut body leaves no
// file. Answers where the finished file lies.
Result<std::filesystem::path> download_ready_video_to_file(std::string_view download_url,
                                                           std::string_view source_endpoint,
                                                           const http_utils::DownloadFile& file);

// The endpoint of the configured source that serves the job's video (the retalk service
// or the video provider, after the job's own override); empty when none is configured.
std::string video_source_endpoint(const AppState& state, const LoadedJob& job);

// Where a stored video went: relative to the media folder, absolute, and its file URL.
struct StoredVideoFile {
  std::string relative_path;
  std::string absolute_path;
  std::string preview_url;
};

// Writes the bytes to "generated/media-<stamp>.mp4" in the media folder: first to the
// same name ending ".mp4.tmp" (created exclusively), synced, then moved into place
// without replacing any file and the folder synced. The stamp comes from the process's
// unique millisecond source, and a name already taken (by another process) moves on to
// the next stamp, so two downloads never share a file. The system's text of a failed
// step is the error.
Result<StoredVideoFile> write_video_bytes_to_generated_path(const AppState& state, std::string_view bytes);

// The ready video (inline Base64, else the download URL streamed to disk) stored under a
// fresh "generated/media-<stamp>.mp4" name as write_video_bytes_to_generated_path names
// it; "video job did not contain a ready artifact" when the record holds neither.
Result<StoredVideoFile> store_ready_video(const AppState& state, const std::optional<std::string>& inline_base64,
                                          const std::optional<std::string>& download_url,
                                          std::string_view source_endpoint);

// Fetches, writes and registers the video of the ready record and completes the job,
// on the worker's open connection: once the lease is checked, the media asset and its
// work item go into the store and the catalogue is written, and only then do the
// artifact row, the result and the completion commit together, so whatever the job
// records after a crash, the library lists. Every job write checks that the download
// stage still holds the job's lease; a job deleted meanwhile is left without a write.
Result<void> complete_video_download_and_bind(const state::AppHandle& app, AppState& state, SQLite::Database& db,
                                              const LoadedJob& job, const Json& ready);

}  // namespace vantor::media_runtime
