#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Media sources of video and audio projects: a local or web source as a file on disk,
// and the kind word of an attached file.
namespace vantor::manuscripts {

struct ResolvedMediaSource {
  std::filesystem::path path;
  // A downloaded copy the caller deletes after use.
  bool temporary = false;
};

// The source text of a project asset as a readable file. A local source (a path, a
// "file://" or asset address) is looked up as given, then in the package folder, the
// workspace's media folder and the workspace folder; the first that is a regular file
// inside the package folder, the workspace or its media folder, once its links and ".."
// are followed, wins and is answered as that real path. An "http://" or "https://"
// source is downloaded into "tmp" of the store folder under a name no other download
// uses ("subtitle-source-<ms>.<ext>"), and answered as temporary.
// Errors: "当前片段缺少素材路径", "当前片段的素材路径不可解析", "素材文件必须位于工作区内: <source>"
// (a file found only outside those folders), "找不到素材文件: <source>", the download's
// text (an HTTP status outside 2xx, a time-out or a source over the size cap included)
// or the file system's.
Result<ResolvedMediaSource> resolve_project_media_source_path(AppState& state, const std::filesystem::path& base_folder,
                                                              std::string_view source);

// Bounds of one web source download: the address comes from a project document, so the
// transfer may not run or grow without end.
struct MediaSourceDownloadLimits {
  std::uint64_t max_bytes = 4ULL * 1024 * 1024 * 1024;
  std::uint64_t timeout_secs = 900;
};

// Downloads an http(s) address (redirects followed, http and https only) into a new file
// "subtitle-source-<ms>.<ext>" of the folder, which must exist; the extension is the one
// of the address's last path piece as written (query included), else "media". The file
// is created exclusively, so two downloads never share one; on any failure it is removed.
// A status outside 2xx fails with "素材下载失败: HTTP <status>", a body over the cap with
// "素材文件超过 <n> 字节上限".
Result<std::filesystem::path> download_media_source_into(std::string_view url, const std::filesystem::path& folder,
                                                         const MediaSourceDownloadLimits& limits = {});

// None or blank gives none; else the trimmed, ASCII-lower-cased word when it is one of
// "reference-image", "voice-reference", "keyframe", "clip", "output", "other", and the
// error "kind must be one of reference-image, voice-reference, keyframe, clip, output,
// other" otherwise.
Result<std::optional<std::string>> normalize_video_project_asset_kind(std::optional<std::string_view> kind);

}  // namespace vantor::manuscripts
