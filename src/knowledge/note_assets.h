#pragma once

// The media a captured note names (web addresses, data URLs, local files) stored as
// files inside the note's folder, and the guarded web access of note capture.
//
// Addresses come from web pages and browser captures, so they are outside input: only
// http and https are spoken (redirects too), every transfer has a time limit and is
// streamed to a temporary sibling that is renamed into place only when it completed,
// and a local file is taken only when its bytes are those of a picture, audio or video.
// Private and loopback hosts stay reachable: captures from an intranet are legitimate.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::knowledge {

// The lower-case extension of the address's path (or of the plain path), "jpeg" read
// as "jpg"; none without one.
std::optional<std::string> asset_extension_from_url_or_path(std::string_view text);

// Stores one source as "<sub_folder>/<stem>.<ext>" in the note folder and answers that
// relative path. `kind` "video" takes audio or video, anything else a picture. Errors:
// "未提供可用的视频源" / "未提供可用的图片源", "无效 data URL", the Base64 decoder's,
// the download's, "未找到可用的视频源: …" / "未找到可用的图片源: …", or the file
// system's text.
Result<std::string> materialize_note_asset_source(const std::filesystem::path& note_folder, std::string_view source,
                                                  std::string_view sub_folder, std::string_view stem,
                                                  std::string_view kind);

// What a file's first bytes say it is: "image", "audio", "video", or none.
std::optional<std::string> media_signature_kind(const std::filesystem::path& file);

// True when the file is a picture (kind "image") or audio or video (any other kind).
bool local_file_fits_media_kind(const std::filesystem::path& file, std::string_view kind);

// Time limits of note transfers.
inline constexpr std::uint64_t kNotePageTimeoutSecs = 30;
inline constexpr std::uint64_t kNoteMediaTimeoutSecs = 600;

// One GET of an http(s) address, streamed into `destination` through a temporary
// sibling renamed on success; the HTTP status is not judged. Fails with the transfer's
// text ("curl: (N) …"), a refusal of another scheme, or the file system's text.
Result<void> download_to_file(std::string_view url, const std::filesystem::path& destination,
                              std::uint64_t max_time_secs = kNoteMediaTimeoutSecs);

// One GET of an http(s) address answered as bytes.
Result<std::string> fetch_web_bytes(std::string_view url, std::uint64_t max_time_secs = kNotePageTimeoutSecs);

// Connection overrides ("host:port:address:port") applied to every note transfer, so
// tests can serve a named host from a loopback stub while the host checks still run.
void set_note_transfer_connect_to(std::vector<std::string> entries);

}  // namespace vantor::knowledge
