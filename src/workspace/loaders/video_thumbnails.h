#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "state/app_handle.h"

namespace vantor {

class AppState;

}  // namespace vantor

namespace vantor::workspace::loaders {

// The file URL of a JPEG poster frame of a local video (taken at 0.5 s, at most 640
// pixels wide), kept in "thumbnails" of the workspace's media folder under a name
// derived from the path, length and modification time, and made with ffmpeg when it is
// not there yet; the caller waits for ffmpeg. Absent when the path is not an existing
// file of kind "video" or the frame cannot be made; each failure is a "[video-thumbnail]"
// line on standard error and in the debug log. A frame the file system could not take
// says so in `failure` when given (a full disk, in the system's words).
std::optional<std::string> ensure_video_thumbnail_for_path(const state::AppHandle& app, AppState& state,
                                                           const std::filesystem::path& path,
                                                           std::string* failure = nullptr);

// The 16-hex-digit cache name (without ".jpg") of a video file's poster frame.
std::string video_thumbnail_cache_key(const std::filesystem::path& source);

}  // namespace vantor::workspace::loaders
