// src/media_generation/media_transfer.h
//
// Moving media between the workspace and remote providers: the plain HTTP download,
// writing one generated image to its file, turning any media value (workspace path,
// "file://" URL, data URL, web URL, bare Base64) into a value a remote service can read
// or into a temporary file, and collecting a request's reference images. Blocking, on
// the caller's thread; nothing kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/checked_download.h"

namespace vantor::media_generation {

struct DownloadedBytes {
  std::optional<std::string> content_type;  // without parameters; absent when unusable
  std::string bytes;
};

// A GET of a media address a provider, a model or a payload named, through the checked
// download (http_utils/checked_download.h: http and https only, checked and pinned
// addresses, at most 10 redirects each checked again, 30 s in all, the kind's size cap
// counted while streaming, no playlists). `trusted_source` is the endpoint of the user's
// own configured source the address came from: its host may be local or private. A
// status outside 200-299 fails with "HTTP GET failed status=<n> url=<url> body=<first
// 500 characters>".
Result<DownloadedBytes> download_http_bytes(std::string_view url,
                                            http_utils::MediaDownloadKind kind = http_utils::MediaDownloadKind::Image,
                                            std::string_view trusted_source = {});

// The same GET with the body streamed into `target` (http_utils::DownloadFile: a
// temporary sibling while it arrives, renamed over `target` when complete, removed on
// any failure); answers the final content type as download_http_bytes does. The folder
// of `target` must exist.
Result<std::optional<std::string>> download_http_to_file(std::string_view url, const std::filesystem::path& target,
                                                         http_utils::MediaDownloadKind kind,
                                                         std::string_view trusted_source = {});

// Writes one result item's image (its "b64_json", else any inline Base64 the readers
// find, else the bytes behind its media URL) to the target, creating missing folders.
// Fails with "image generation response contained neither b64_json nor url" when the
// item holds neither.
// `trusted_source` is the endpoint of the configured source that answered (see
// download_http_bytes).
Result<void> write_generated_image_asset(const std::filesystem::path& target, const Json& item,
                                         std::string_view trusted_source = {});

// The folders whose files may be sent to a provider as media (the workspace, the
// application's data folder with the sessions); asked again on every local read, so a
// workspace switch counts at once. Start-up installs it; without one no local file is
// sent.
using LocalMediaRoots = std::function<std::vector<std::filesystem::path>()>;
void set_local_media_roots(LocalMediaRoots roots);

// The largest local file sent to a provider as media.
inline constexpr std::uintmax_t kMaxLocalMediaBytes = 50ull * 1024 * 1024;

// The bytes of a local file that may go to a provider: a regular file (links resolved)
// under one of the local media roots, with a media extension and content to match,
// at most kMaxLocalMediaBytes. A missing file fails with the operating system's text;
// anything else refused fails with a text naming the path and the reason.
Result<std::string> read_local_media_file(const std::string& path);

// A value a remote service can read: empty text; an http(s) or data URL unchanged; a
// local media file (path or "file://" URL, read with read_local_media_file) as a Base64
// data URL; bare Base64 of more than 128 characters unchanged. A missing "file://" file
// fails with "本地图片不存在或无法读取: ".
Result<std::string> normalize_media_value_for_remote(std::string_view value);

// The value written to a new temporary file "vantor-<label>-<pid>-<ms>.<ext>"; the
// caller removes it when done. A web address is fetched as an image through
// download_http_bytes with `trusted_source`.
Result<std::filesystem::path> materialize_transport_value_to_temp_file(std::string_view value,
                                                                       std::string_view label,
                                                                       std::string_view trusted_source = {});

// How many reference images one image request carries.
inline constexpr std::size_t kMaxReferenceImages = 4;

// At most `max_count` non-blank strings (trimmed) of the first of the lists that yields
// any; a request reads them from "referenceImages", "images", "reference_images",
// "imageUrls", "image_urls", in that order. A value that is no list yields none.
std::vector<std::string> extract_reference_images(std::initializer_list<const Json*> lists, std::size_t max_count);

// The MIME type of a media file by its (case-insensitive) extension;
// "application/octet-stream" for anything unknown.
std::string infer_mime_type_from_path(std::string_view path);

}  // namespace vantor::media_generation
