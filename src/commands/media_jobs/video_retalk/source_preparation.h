// src/commands/media_jobs/video_retalk/source_preparation.h
//
// Getting a lip-sync job's reference video into a frame size the cloud service takes:
// the long side at most 2048 px, the short side at least a target edge (720 px, or 1080
// for full HD) and never below 640 px, without cropping. A video that fits is used as
// it is; one that does not is scaled into a copy under the media folder's
// "prepared/video-retalk". Blocking (ffprobe, ffmpeg); nothing kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::media_jobs::video_retalk {

inline constexpr std::uint32_t kMaxLongSide = 2048;
inline constexpr std::uint32_t kMinShortSide = 640;
inline constexpr std::uint32_t kDefaultShortEdge = 720;
inline constexpr std::uint32_t kFullHdShortEdge = 1080;

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// Prepares the reference video named by "path" ("filePath", "sourcePath"):
// - an "http://" or "https://" address: {"normalized": false, "path", "remote": true,
//   "success": true}, untouched;
// - a local file ("file://" stripped, relative to the workspace) that fits:
//   {"height", "normalized": false, "path", "success": true, "width"};
// - one that does not: a scaled copy without audio, {"height", "normalized": true,
//   "path", "sourceHeight", "sourceWidth", "success": true, "targetShortEdge", "width"}
//   with the copy's measured size.
// The request is read once: "path" (else "filePath", else "sourcePath") and
// "resolution", texts; another key, or a value that is not text, is refused naming it
// before anything is probed or written.
// "resolution" "fhd", "1080", "1080p", "fullhd" or "full_hd" (any case) asks for a short
// edge of 1080 instead of 720. An agent or local-listener caller names only a local file
// inside the workspace, links followed ("only files inside the workspace can be
// prepared"): the copy lands where the upload would take it.
Result<Json> prepare_source(const state::AppHandle& app, AppState& state, const Json& payload, ChannelCaller caller);

// The frame size of the file's first video stream, read with ffprobe.
Result<FrameSize> probe_video_dimensions(const state::AppHandle& app, const std::filesystem::path& file);

// The short edge asked for by the request's "resolution" (trimmed).
std::uint32_t target_short_edge(const std::optional<std::string>& resolution);

// The size a source frame is scaled to: nothing when it fits already; else the scaled,
// even size; or the error text when no scale fits both bounds without cropping.
Result<std::optional<FrameSize>> scaled_frame_size(FrameSize source, std::uint32_t short_edge);

}  // namespace vantor::commands::media_jobs::video_retalk
