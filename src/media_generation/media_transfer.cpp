// src/media_generation/media_transfer.cpp
#include "media_generation/media_transfer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_requests.h"
#include "logging/file_io.h"
#include "media_generation/response_readers.h"
#include "workspace/local_paths.h"

namespace vantor::media_generation {
namespace {

namespace fs = std::filesystem;

// Moves media between providers and the local disk. On the way out,
// normalize_media_value_for_remote keeps web and data URLs and turns a local file into a data URL
// once read_local_media_file has checked its folder, type, size and first bytes. On the way in,
// write_generated_image_asset decodes base64 or streams a URL into its file.
// materialize_transport_value_to_temp_file builds on both to produce a temporary file. The shared
// state is the installed roots callback, guarded by a mutex; until set_local_media_roots installs
// one, local files are refused.
constexpr std::uint64_t kDownloadTimeoutSecs = 30;
constexpr int kDownloadMaxRedirects = 10;
constexpr std::size_t kErrorBodyChars = 500;
// Text must be longer than this, so 129 characters or more, to count as base64. A short relative
// path such as "images/cat" consists of base64 characters too, and only its length tells it apart.
constexpr std::size_t kBareBase64MinChars = 128;

// One row ties a MIME type to the extension, without its dot, under which such a file is saved.
struct MimeExtension {
  std::string_view mime;
  std::string_view extension;
};
// Read by extension and written again, a file keeps its kind (".jpeg" aside).
constexpr std::array<MimeExtension, 12> kMimeExtensions{{{"image/png", "png"},
                                                        {"image/jpeg", "jpg"},
                                                        {"image/webp", "webp"},
                                                        {"image/gif", "gif"},
                                                        {"audio/mpeg", "mp3"},
                                                        {"audio/wav", "wav"},
                                                        {"audio/mp4", "m4a"},
                                                        {"audio/aac", "aac"},
                                                        {"audio/ogg", "ogg"},
                                                        {"video/mp4", "mp4"},
                                                        {"video/quicktime", "mov"},
                                                        {"video/webm", "webm"}}};

// Compares the whole type exactly, so parameters such as "; charset" must be cut off beforehand,
// as final_content_type does. An unlisted type still gets a usable ending, "bin".
std::string_view extension_for_mime(std::string_view mime) {
  for (const auto& entry : kMimeExtensions) {
    if (entry.mime == mime) return entry.extension;
  }
  return "bin";
}

// The content type of the last response in the header lines (after redirects, the
// final one): cut at ";" and trimmed; absent when missing, blank or not printable ASCII.
std::optional<std::string> final_content_type(std::string_view headers) {
  std::optional<std::string> found;
  // Takes one line per pass and empties the view after the last one, with or without a final
  // newline. For a 302 with "text/html" followed by a 200 with "image/png; q=1", the second status
  // line clears the first type and the result is "image/png".
  while (!headers.empty()) {
    const auto newline = headers.find('\n');
    std::string_view line = headers.substr(0, newline);
    headers = newline == std::string_view::npos ? std::string_view() : headers.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      found.reset();  // a new response begins
      continue;
    }
    const auto colon = line.find(':');
    // Header names are compared without regard to case. Lines without a colon, such as the blank
    // line between two responses, are skipped.
    if (colon == std::string_view::npos || !equals_ignore_ascii_case(trim_text(line.substr(0, colon)), "content-type")) {
      continue;
    }
    const std::string_view value = line.substr(colon + 1);
    bool printable = true;
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (!(byte == '\t' || (byte >= 0x20 && byte < 0x7f))) printable = false;
    }
    const std::string_view media_type = trim_text(value.substr(0, value.find(';')));
    if (printable && !media_type.empty()) {
      found = std::string(media_type);
    } else {
      // An unusable value also clears a type found earlier in the same response, so the last such
      // header decides.
      found.reset();
    }
  }
  return found;
}

bool is_bare_base64(std::string_view text) {
  if (text.size() <= kBareBase64MinChars) return false;
  for (char c : text) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                         c == '/' || c == '=';
    if (!allowed) return false;
  }
  return true;
}

// A function-local static is built on first use, and in a thread-safe way, so there is no
// dependence on the initialization order of other files.
std::mutex& local_media_roots_guard() {
  static std::mutex guard;
  return guard;
}

// Holds the installed callback, empty at first. Its readers and writers in this code take
// local_media_roots_guard first.
LocalMediaRoots& installed_local_media_roots() {
  static LocalMediaRoots roots;
  return roots;
}

std::vector<fs::path> current_local_media_roots() {
  LocalMediaRoots roots;
  {
    // Only the copy is made under the lock. The callback runs after it is released, so a slow
    // callback, or one that installs new roots itself, cannot block on this mutex.
    std::lock_guard hold(local_media_roots_guard());
    roots = installed_local_media_roots();
  }
  // Calling an empty std::function would throw; no callback simply means no permitted folders.
  if (!roots) return {};
  return roots();
}

// True when `path` (canonical) is `root` itself or lies below it, component by component.
bool lies_under(const fs::path& path, const fs::path& root) {
  std::error_code error;
  // The root gets the same treatment as the path, so links and ".." in it do not spoil the
  // comparison. The weak form also accepts a root that does not exist yet. A root that cannot be
  // resolved permits nothing.
  const fs::path canonical_root = fs::weakly_canonical(root, error);
  if (error || canonical_root.empty()) return false;
  auto root_part = canonical_root.begin();
  auto path_part = path.begin();
  for (; root_part != canonical_root.end(); ++root_part, ++path_part) {
    if (root_part->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/data/app2/x.png" does not count as lying under
    // "/data/app", as it would with a plain text prefix.
    if (path_part == path.end() || *path_part != *root_part) return false;
  }
  return true;
}

// The broad class of a file, used to compare what its extension claims with what its bytes show.
// None stands for types that are not sent.
enum class MediaFamily { Image, Audio, Video, None };

MediaFamily family_of_mime(std::string_view mime) {
  if (mime.starts_with("image/")) return MediaFamily::Image;
  if (mime.starts_with("audio/")) return MediaFamily::Audio;
  if (mime.starts_with("video/")) return MediaFamily::Video;
  return MediaFamily::None;
}

// Whether the leading bytes are those of a media file of the family. Containers that
// carry sound or pictures alike (MP4, Ogg, WebM) count for audio and video both.
bool content_matches_family(std::string_view bytes, MediaFamily family) {
  const auto at = [&bytes](std::size_t offset, std::string_view magic) {
    // The size test comes first because substr throws for an offset past the end; short input
    // simply does not match.
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
  };
  // The box type follows a four-byte size. Besides "ftyp", other box types are accepted as the
  // first one, since QuickTime files can begin with them.
  const bool mp4_box = at(4, "ftyp") || at(4, "moov") || at(4, "mdat") || at(4, "wide") || at(4, "free");
  const bool ogg = at(0, "OggS");
  const bool webm = at(0, "\x1A\x45\xDF\xA3");
  switch (family) {
    case MediaFamily::Image:
      return at(0, "\x89PNG\r\n\x1A\n") || at(0, "\xFF\xD8\xFF") || at(0, "GIF87a") || at(0, "GIF89a") ||
             (at(0, "RIFF") && at(8, "WEBP"));
    case MediaFamily::Audio: {
      // Only the eleven sync bits are tested, which admits AAC as well as MP3: an ADTS header FF
      // F1 passes because 0xF1 & 0xE0 is 0xE0. A JPEG's FF D8 does not, as 0xD8 & 0xE0 is 0xC0.
      const bool mpeg_frame = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                              (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
      return at(0, "ID3") || mpeg_frame || (at(0, "RIFF") && at(8, "WAVE")) || ogg || mp4_box || webm;
    }
    case MediaFamily::Video:
      return mp4_box || webm || ogg;
    case MediaFamily::None:
      break;
  }
  return false;
}

// The whole file is held in memory, and then again as base64, which takes four characters for
// every three bytes. The checks of read_local_media_file apply to each file sent this way.
Result<std::string> file_as_data_url(const std::string& path) {
  auto bytes = read_local_media_file(path);
  if (!bytes) return fail(bytes.error());
  return fmt::format("data:{};base64,{}", infer_mime_type_from_path(path), encode_base64(*bytes));
}

// The error_code overload does not throw, so a path that cannot be examined counts as not
// existing. A directory counts as existing and is refused later by read_local_media_file.
bool names_existing_file(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && fs::exists(path, ignored);
}

}  // namespace

// Replaces the callback for later reads. A read that has already copied the old one finishes with
// it.
void set_local_media_roots(LocalMediaRoots roots) {
  std::lock_guard hold(local_media_roots_guard());
  installed_local_media_roots() = std::move(roots);
}

// Checks run from cheap to costly: location, extension, file kind and size are settled before any
// content is loaded, and the content is tested last.
Result<std::string> read_local_media_file(const std::string& path) {
  std::error_code error;
  // Links and ".." are resolved before the folder test, so a link inside a permitted folder is
  // judged by where it points.
  const fs::path canonical = fs::canonical(path, error);
  // A missing or unreachable file keeps the operating system's own text.
  if (error) return fail(logging::file_io::read_file(path).error());
  const auto roots = current_local_media_roots();
  // With an empty list none_of is true, so no roots means that every file is refused.
  if (std::none_of(roots.begin(), roots.end(), [&](const fs::path& root) { return lies_under(canonical, root); })) {
    return fail(fmt::format("本地文件不在工作区或应用数据目录内，不能发送给服务商: {}", path));
  }
  // The type comes from the path as given, not from the resolved one, so a link is typed by its
  // own name.
  const MediaFamily family = family_of_mime(infer_mime_type_from_path(path));
  if (family == MediaFamily::None || !fs::is_regular_file(canonical, error)) {
    return fail(fmt::format("本地文件不是可发送的图片或媒体文件: {}", path));
  }
  const std::uintmax_t size = fs::file_size(canonical, error);
  if (error) return fail(os_error(error));
  // Tested before reading so that an oversized file is never loaded; a file of exactly the limit
  // is accepted.
  if (size > kMaxLocalMediaBytes) {
    return fail(fmt::format("本地媒体文件超过 {} MB 上限，不能发送给服务商: {}", kMaxLocalMediaBytes / (1024 * 1024), path));
  }
  auto bytes = logging::file_io::read_file(canonical);
  if (!bytes) return fail(bytes.error());
  // The extension is only a claim: a text file renamed to "note.png" gets this far and is refused
  // here. Only the family has to agree, so a JPEG named ".png" passes.
  if (!content_matches_family(*bytes, family)) {
    return fail(fmt::format("本地文件不是可发送的图片或媒体文件: {}", path));
  }
  return bytes;
}

namespace {

// The checked download of `url` (into `file` when given) that answered 2xx; another
// status fails with its text.
Result<http_utils::CheckedDownload> successful_download(std::string_view url, http_utils::MediaDownloadKind kind,
                                                        std::string_view trusted_source,
                                                        const http_utils::DownloadFile* file) {
  http_utils::CheckedDownloadRequest request;
  request.url = url;
  request.kind = kind;
  request.trusted_source = trusted_source;
  request.max_time_secs = kDownloadTimeoutSecs;
  request.max_redirects = kDownloadMaxRedirects;
  // Null asks for the body in memory. The pointer is not owned, so the DownloadFile must live
  // until this function returns.
  request.file = file;
  auto result = http_utils::checked_media_download(request);
  if (!result) return fail(result.error());
  // A redirect status that is still the final answer fails here too, since only 200 to 299 counts
  // as success.
  if (result->status < 200 || result->status > 299) {
    // An error body may be in any encoding, so it is made valid UTF-8 before it is cut by
    // characters for the message.
    const std::string body = utf8_lossy(result->body);
    return fail(fmt::format("HTTP GET failed status={} url={} body={}", result->status, url,
                            take_chars(body, kErrorBodyChars)));
  }
  return result;
}

}  // namespace

Result<DownloadedBytes> download_http_bytes(std::string_view url, http_utils::MediaDownloadKind kind,
                                            std::string_view trusted_source) {
  auto result = successful_download(url, kind, trusted_source, nullptr);
  if (!result) return fail(result.error());
  // The type is what the server declared, absent if it gave none that is usable; it is not
  // compared with the bytes.
  return DownloadedBytes{final_content_type(result->headers), std::move(result->body)};
}

Result<std::optional<std::string>> download_http_to_file(std::string_view url, const fs::path& target,
                                                         http_utils::MediaDownloadKind kind,
                                                         std::string_view trusted_source) {
  const http_utils::DownloadFile file{target};
  auto result = successful_download(url, kind, trusted_source, &file);
  if (!result) return fail(result.error());
  return final_content_type(result->headers);
}

Result<void> write_generated_image_asset(const fs::path& target, const Json& item, std::string_view trusted_source) {
  std::optional<std::string_view> base64;
  // "b64_json" is preferred, and a value there that is not a string falls back to the wider
  // search. The view points into the item, which outlives its use here.
  if (const Json* b64 = json_member(&item, "b64_json"); b64 && b64->is_string()) {
    base64 = std::string_view(b64->get_ref<const std::string&>());
  } else {
    base64 = extract_media_base64(item);
  }
  std::optional<std::string> url;
  std::string bytes;
  if (base64) {
    auto decoded = http_utils::decode_base64_bytes(*base64);
    if (!decoded) return fail(decoded.error());
    bytes = std::move(*decoded);
  } else {
    // A URL is looked for only when there is no base64, so an item carrying both causes no
    // download. From here on, a set url means that bytes is empty.
    url = extract_media_url(item);
    if (!url) return fail("image generation response contained neither b64_json nor url");
  }
  std::error_code error;
  // A bare file name has no parent to create. Folders that already exist are no error, and without
  // a parent the error code stays clear.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
  if (error) return fail(os_error(error));
  if (!url) return logging::file_io::write_file(target, bytes);
  // The image streams into its file rather than through memory.
  auto downloaded = download_http_to_file(*url, target, http_utils::MediaDownloadKind::Image, trusted_source);
  if (!downloaded) return fail(downloaded.error());
  return {};
}

// The order of the tests decides how an ambiguous text is read: URL first, then existing file,
// then base64, and last a path. Blank text gives an empty string, not an error.
Result<std::string> normalize_media_value_for_remote(std::string_view value) {
  const std::string_view trimmed = trim_text(value);
  if (trimmed.empty()) return std::string();
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://") || trimmed.starts_with("data:")) {
    return std::string(trimmed);
  }
  const auto local = workspace::resolve_local_path(trimmed);
  // Tested before base64, so a long file name made only of base64 characters is still read as a
  // file when it exists.
  if (local && names_existing_file(*local)) return file_as_data_url(*local);
  // An explicit file URL cannot mean anything else, so it fails here with its resolved path and
  // does not go through the guesses below.
  if (trimmed.starts_with("file://")) {
    return fail(fmt::format("本地图片不存在或无法读取: {}", local.value_or(std::string(trimmed))));
  }
  if (is_bare_base64(trimmed)) return std::string(trimmed);
  // What is left is treated as a path although no such file was found, so the caller normally
  // receives the operating system's reason.
  return file_as_data_url(std::string(trimmed));
}

Result<fs::path> materialize_transport_value_to_temp_file(std::string_view value, std::string_view label,
                                                          std::string_view trusted_source) {
  auto normalized = normalize_media_value_for_remote(value);
  if (!normalized) return fail(normalized.error());
  std::string mime_type;
  std::string bytes;
  // Local files have become data URLs by now and take this branch, together with data URLs passed
  // in directly.
  if (auto decoded = decode_data_url(*normalized)) {
    mime_type = std::move(decoded->mime_type);
    bytes = std::move(decoded->bytes);
  } else if (normalized->starts_with("http://") || normalized->starts_with("https://")) {
    // Streamed into the folder under a neutral name, then named after the type it came with.
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) return fail(os_error(error));
    // The label, process id and unique number keep concurrent files apart. The same stem serves
    // both names, so "….download" becomes "….png" for "image/png".
    const std::string stem =
        fmt::format("vantor-{}-{}-{}", label, ::getpid(), std::max<std::int64_t>(unique_ms(), 0));
    const fs::path downloaded = folder / (stem + ".download");
    auto type = download_http_to_file(*normalized, downloaded, http_utils::MediaDownloadKind::Image, trusted_source);
    if (!type) return fail(type.error());
    const fs::path file =
        folder / fmt::format("{}.{}", stem, extension_for_mime(type->value_or("application/octet-stream")));
    // Both names are in one folder, so this is a rename within a file system and not a copy.
    fs::rename(downloaded, file, error);
    if (error) {
      // The text is taken before the cleanup because fs::remove overwrites the same error code.
      const std::string text = io_error_text(error);
      fs::remove(downloaded, error);
      return fail(text);
    }
    return file;
  } else {
    // Bare base64 contains no dot, so it is typed "application/octet-stream" and its file ends in
    // ".bin".
    mime_type = infer_mime_type_from_path(value);
    const std::string untrimmed(value);
    if (names_existing_file(untrimmed)) {
      auto read = read_local_media_file(untrimmed);
      if (!read) return fail(read.error());
      bytes = std::move(*read);
    } else {
      auto decoded = http_utils::decode_base64_bytes(*normalized);
      if (!decoded) return fail(decoded.error());
      bytes = std::move(*decoded);
    }
  }
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  if (error) return fail(os_error(error));
  // unique_ms keeps two files made in one millisecond (the references of one edit
  // request) from landing on the same name.
  const fs::path file = folder / fmt::format("vantor-{}-{}-{}.{}", label, ::getpid(), std::max<std::int64_t>(unique_ms(), 0),
                                             extension_for_mime(mime_type));
  auto written = logging::file_io::write_file(file, bytes);
  if (!written) return fail(written.error());
  return file;
}

// Uses the first list that yields at least one text and does not merge lists: if the first holds
// two usable entries, the later ones are not looked at.
std::vector<std::string> extract_reference_images(std::initializer_list<const Json*> lists, std::size_t max_count) {
  std::vector<std::string> images;
  for (const Json* member : lists) {
    if (!member || !member->is_array()) continue;
    for (const Json& element : *member) {
      // The limit counts the texts kept, not the elements seen, so skipped elements do not use it
      // up.
      if (images.size() >= max_count) break;
      if (auto text = payload_value_as_string(element)) images.push_back(std::move(*text));
    }
    // A list whose elements all failed to convert counts as absent, and the next one gets its
    // turn.
    if (!images.empty()) return images;
  }
  return images;
}

std::string infer_mime_type_from_path(std::string_view path) {
  // The shortest ending has four characters, so shorter text cannot match.
  if (path.size() < 4) return "application/octet-stream";
  const std::string lowered = ascii_lower(path);
  struct Ending {
    std::string_view suffix;
    std::string_view mime;
  };
  static constexpr std::array<Ending, 13> kEndings{{{".png", "image/png"},
                                                    {".jpg", "image/jpeg"},
                                                    {".jpeg", "image/jpeg"},
                                                    {".webp", "image/webp"},
                                                    {".gif", "image/gif"},
                                                    {".mp3", "audio/mpeg"},
                                                    {".wav", "audio/wav"},
                                                    {".m4a", "audio/mp4"},
                                                    {".aac", "audio/aac"},
                                                    {".ogg", "audio/ogg"},
                                                    {".mp4", "video/mp4"},
                                                    {".mov", "video/quicktime"},
                                                    {".webm", "video/webm"}}};
  for (const auto& ending : kEndings) {
    // No ending in the table is the tail of another, so the order of the rows does not affect the
    // result. "Photo.JPEG" is lowered first and gives "image/jpeg".
    if (lowered.ends_with(ending.suffix)) return std::string(ending.mime);
  }
  return "application/octet-stream";
}

}  // namespace vantor::media_generation
